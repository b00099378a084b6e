#pragma once
// Everything that writes acquired data: the formats and the atomic file.

#include "AtomicFile.h"
#include "CsvWriter.h"
#include "FileFormat.h"
#include "FitsWriter.h"
#include "Frame.h"
#include "PngWriter.h"
#include "Timestamp.h"
