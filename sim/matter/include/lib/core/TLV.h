// Matter TLV: the reader, the writer, tags and types.
#pragma once

#include "lib/core/TLVReader.h"
#include "lib/core/TLVTags.h"
#include "lib/core/TLVTypes.h"
#include "lib/core/TLVWriter.h"
