// Carries the precompiled standard-library header that programs reuse.
int main()
{
    return 0;
}
