// The types the application tables refer to.
#pragma once

#include "cli/cli_registry.h"
