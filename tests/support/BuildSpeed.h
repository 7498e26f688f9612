#ifndef BUILDSPEED_H
#define BUILDSPEED_H

// How many times longer this build takes for the same work than the
// optimised one: a sanitizer build checks every access and records a whole
// stack at every allocation. A bound around work that grows with the
// build's speed (a launcher with thousands of buttons, thousands of files
// or commands) is multiplied by it, so that it holds under the sanitizers
// on a loaded two-core machine as it does in the optimised build.
// Bounds that check a time the launcher itself keeps (a grace, a timer) are
// not: those do not grow with the build.
#ifndef LAUNCHER_BUILD_SLOWDOWN
#define LAUNCHER_BUILD_SLOWDOWN 1
#endif

namespace BuildSpeed {

constexpr int slowdown = LAUNCHER_BUILD_SLOWDOWN;
constexpr bool sanitized = slowdown > 1;

constexpr int scaled(int ms)
{
    return ms * slowdown;
}

// "Thousands of applications": enough to keep the window's constructor
// busy for a while. Under the sanitizers a tenth of them takes longer
// than all of them optimised, and the leak check still sees every path.
constexpr int manyApplications = sanitized ? 1000 : 10000;

} // namespace BuildSpeed

#endif // BUILDSPEED_H
