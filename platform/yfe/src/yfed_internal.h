// Shared between the front end's set-up and request files.
#pragma once

#include <string>

// The error namespace the client gave at initialisation.
std::string yfe_error_ns();
