// The plug-in's only exported function.
#include "driver/krelt_ascii.h"

extern "C" __attribute__((visibility("default"))) DrvInterface *create_drvlib(QString name, DrvSerial *serial,
                                                                             DrvEthernet *ethernet)
{
    return new KreltAscii(name, serial, ethernet);
}
