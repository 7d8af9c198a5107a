// dravod: the data store broker.
#include "dravod_broker.h"

int main()
{
    dravod::Broker b;
    return b.run();
}
