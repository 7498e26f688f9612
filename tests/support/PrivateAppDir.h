#ifndef PRIVATEAPPDIR_H
#define PRIVATEAPPDIR_H

// The program looks for "suspend.sh" and "applications.ini" in the
// directory of its executable (QCoreApplication::applicationDirPath()). A
// unit test that needs them runs itself again from a copy in a private
// temporary directory, so that this directory belongs to the one run alone.
// The directory's name holds a blank, as an installation path may.
//
// Call first thing in main(), before any Qt object exists: in the copy it
// returns -1 and main() goes on with the tests; in the original it returns
// the copy's exit status (after removing the directory), which main()
// returns.
int runFromPrivateAppDir(int argc, char** argv);

#endif // PRIVATEAPPDIR_H
