// Carries the precompiled Qt Test header that every test of a folder
// reuses (cmake/Testing.cmake); never run.
int main()
{
    return 0;
}
