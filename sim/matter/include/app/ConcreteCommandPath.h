#pragma once

#include "app/ConcreteAttributePath.h"
