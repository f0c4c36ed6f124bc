// Compile-time table expansion: OX_TABLE_n(f, i) lists f(i), ..., f(i + n - 1).
// An exported C array cannot be initialised from a constexpr std::array, so
// the tables that follow from a formula are spelled out with these from a
// constexpr function (or lambda) f; they end up as constant read-only data.
#pragma once

#define OX_TABLE_1(f, i) f(i)
#define OX_TABLE_2(f, i) f(i), f((i) + 1)
#define OX_TABLE_4(f, i) OX_TABLE_2(f, i), OX_TABLE_2(f, (i) + 2)
#define OX_TABLE_8(f, i) OX_TABLE_4(f, i), OX_TABLE_4(f, (i) + 4)
#define OX_TABLE_16(f, i) OX_TABLE_8(f, i), OX_TABLE_8(f, (i) + 8)
#define OX_TABLE_32(f, i) OX_TABLE_16(f, i), OX_TABLE_16(f, (i) + 16)
#define OX_TABLE_64(f, i) OX_TABLE_32(f, i), OX_TABLE_32(f, (i) + 32)
#define OX_TABLE_128(f, i) OX_TABLE_64(f, i), OX_TABLE_64(f, (i) + 64)
#define OX_TABLE_256(f, i) OX_TABLE_128(f, i), OX_TABLE_128(f, (i) + 128)
#define OX_TABLE_512(f, i) OX_TABLE_256(f, i), OX_TABLE_256(f, (i) + 256)
#define OX_TABLE_1024(f, i) OX_TABLE_512(f, i), OX_TABLE_512(f, (i) + 512)
#define OX_TABLE_2048(f, i) OX_TABLE_1024(f, i), OX_TABLE_1024(f, (i) + 1024)
