// The service layer: nothing here is called by another room. Its services
// are made through the registrar (services.h) and the library is started
// by SlLibInit, declared there; replies arrive on the library's threads
// into the service layer's own channel tables.
#pragma once
