#pragma once

// Fields described by hand, for tests and fuzz targets that hold rows without reading a table.

#include "FieldDef.h"

namespace sorvanto::test {

// A column of that name (its origin too), kind, size and precision.
inline TFieldDef Field(const char* name, TFieldType type, int size = 0, int precision = 0) {
    TFieldDef def;
    def.Name = def.Origin = name;
    def.DataType = type;
    def.Size = size;
    def.Precision = precision;
    return def;
}

} // namespace sorvanto::test
