// vorrik_dump: prints trace buffers named with -b, formatted lines as text
// and trace points in raw form.
#include "vorrik.h"

int main(int argc, char **argv)
{
    return vorrik_show(argc, argv, "", nullptr, nullptr, nullptr);
}
