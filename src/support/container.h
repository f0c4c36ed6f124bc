// One implementation of the ten vector and matrix records. A traits struct
// names the record, its element type and the per-type differences; the
// exported C functions in vector.cpp are one-line wrappers over these.
//
// Vector traits:  Rec, Elem, name ("vec16"), checkedAccess, emptyRange.
// Matrix traits:  Rec, Elem, name ("mat16"), Vec (the vector traits of the
//                 same element type, for the column and row operations).
//
// Every operation accepts null record pointers and does nothing (result 0).
// No element outside a block is ever read or written, whatever the indices.
#pragma once

#include <climits>
#include <cstdint>

#include "ox/support.h"
#include "support/log.h"

namespace ox {

// Largest element count whose byte size still fits the int of the allocator.
template <class Elem>
inline constexpr int64_t kMaxElems = INT_MAX / static_cast<int64_t>(sizeof(Elem));

// A block of n elements, or null when n is out of range or the heap is out.
// The vector operations report a failed allocation by their result (0) and
// an empty record, without a log line of their own: the caller, who knows
// what the block was for, logs it.
template <class Elem>
Elem *allocElems(int64_t n)
{
    if (n <= 0 || n > kMaxElems<Elem>) {
        return nullptr;
    }
    return static_cast<Elem *>(ox_allocate_memory(static_cast<int>(n * static_cast<int64_t>(sizeof(Elem)))));
}

template <class Elem>
void copyElems(Elem *dst, const Elem *src, int32_t n)
{
    // Copying a run onto itself is a no-op; ox_copy_memory forbids overlap.
    if (n > 0 && dst != nullptr && src != nullptr && dst != src) {
        ox_copy_memory(dst, src, static_cast<int>(n * static_cast<int64_t>(sizeof(Elem))));
    }
}

template <class T>
struct VecOps {
    using Rec = typename T::Rec;
    using Elem = typename T::Elem;

    static Rec *init(Rec *v)
    {
        if (v == nullptr) {
            return nullptr;
        }
        v->data = nullptr;
        v->length = 0;
        return v;
    }

    static void release(Rec *v)
    {
        if (v->data != nullptr && v->length > 0) {
            ox_free_memory(v->data);
        }
        v->data = nullptr;
        v->length = 0;
    }

    // Hands the block of tmp over to v (v's own block is given back first).
    static void adopt(Rec *v, Rec *tmp)
    {
        if (v->data != nullptr) {
            ox_free_memory(v->data);
        }
        v->data = tmp->data;
        v->length = tmp->length;
        tmp->data = nullptr;
        tmp->length = 0;
    }

    // When no block can be had the vector is left empty (null, 0) and the
    // result is 0: no record may claim a size it has no block for.
    static int32_t setLength(Rec *v, int32_t n)
    {
        if (v == nullptr) {
            return 0;
        }
        if (n <= 0) {
            release(v);
            return 1;
        }
        if (v->data != nullptr && v->length != 0) {
            if (n == v->length) {
                return 0;
            }
            ox_free_memory(v->data);
        }
        v->data = allocElems<Elem>(n);
        v->length = v->data != nullptr ? n : 0;
        return v->data != nullptr ? 1 : 0;
    }

    static int32_t setLengthSaveData(Rec *v, int32_t n)
    {
        if (v == nullptr) {
            return 0;
        }
        if (n <= 0 || v->data == nullptr || v->length == 0) {
            return setLength(v, n);
        }
        if (n == v->length) {
            return 0;
        }
        const int32_t keep = v->length < n ? v->length : n;
        Rec tmp;
        init(&tmp);
        tmp.data = allocElems<Elem>(n);
        if (tmp.data == nullptr) {
            release(v);
            return 0;
        }
        tmp.length = n;
        copyElems(tmp.data, v->data, keep);
        adopt(v, &tmp);
        return 1;
    }

    static int32_t length(const Rec *v) { return v != nullptr ? v->length : 0; }

    static int32_t free(Rec *v)
    {
        if (v == nullptr || v->data == nullptr || v->length <= 0) {
            return 0;
        }
        release(v);
        return 1;
    }

    // The result carries no meaning; 0 always.
    static int32_t clear(Rec *v)
    {
        if (v != nullptr && v->data != nullptr) {
            for (int32_t i = 0; i < v->length; ++i) {
                v->data[i] = Elem{};  // (0, 0) for cplx16
            }
        }
        return 0;
    }

    static int32_t copy(const Rec *src, Rec *dst)
    {
        if (src == nullptr || dst == nullptr) {
            return 0;
        }
        if (src->length == dst->length) {
            copyElems(dst->data, src->data, src->length);
            return 1;
        }
        if (src->length <= 0) {
            return 0;
        }
        setLength(dst, src->length);
        if (dst->data == nullptr) {
            return 0;
        }
        copyElems(dst->data, src->data, src->length);
        return 1;
    }

    // dst = a followed by b; 1 when dst was written. When dst is one of the
    // sources the result is built aside first, so no source is lost.
    static int32_t concat(const Rec *a, const Rec *b, Rec *dst)
    {
        if (a == nullptr || b == nullptr || dst == nullptr) {
            return 0;
        }
        const int32_t la = a->length;
        const int32_t lb = b->length;
        if (la > 0 && lb > 0) {
            const int64_t total = static_cast<int64_t>(la) + lb;
            if (dst == a || dst == b) {
                Rec tmp;
                init(&tmp);
                tmp.data = allocElems<Elem>(total);
                if (tmp.data == nullptr) {
                    release(dst);
                    return 0;
                }
                tmp.length = static_cast<int32_t>(total);
                copyElems(tmp.data, a->data, la);
                copyElems(tmp.data + la, b->data, lb);
                adopt(dst, &tmp);
                return 1;
            }
            if (total > kMaxElems<Elem>) {
                release(dst);
                return 0;
            }
            setLength(dst, static_cast<int32_t>(total));
            if (dst->data == nullptr) {
                return 0;
            }
            copyElems(dst->data, a->data, la);
            copyElems(dst->data + la, b->data, lb);
            return 1;
        }
        if (la > 0 && lb == 0) {
            return copy(a, dst);
        }
        if (la == 0 && lb > 0) {
            return copy(b, dst);
        }
        return 0;
    }

    // Appends src to dst (src may be dst itself).
    static int32_t concatInplace(const Rec *src, Rec *dst)
    {
        if (src == nullptr || dst == nullptr || src->length <= 0 || dst->length < 0) {
            return 0;
        }
        const int32_t ld = dst->length;
        const int32_t ls = src->length;
        Rec tmp;
        init(&tmp);
        tmp.data = allocElems<Elem>(static_cast<int64_t>(ld) + ls);
        if (tmp.data == nullptr) {
            release(dst);
            return 0;
        }
        tmp.length = ld + ls;
        copyElems(tmp.data, dst->data, ld);
        copyElems(tmp.data + ld, src->data, ls);
        adopt(dst, &tmp);
        return 1;
    }

    enum class Range { Copy, Empty, Bad };

    // Classifies the closed range [i1, i2] (after replacing -1 by length - 1).
    static Range classify(const Rec *src, int32_t &i1, int32_t &i2)
    {
        const int32_t len = src->length;
        if (i1 == -1) {
            i1 = len - 1;
        }
        if (i2 == -1) {
            i2 = len - 1;
        }
        if (i1 >= 0 && i2 < len && src->data != nullptr && i1 <= i2) {
            return Range::Copy;
        }
        if (T::emptyRange && i1 >= 0 && i2 < len && static_cast<int64_t>(i1) == static_cast<int64_t>(i2) + 1) {
            return Range::Empty;
        }
        return Range::Bad;
    }

    static int32_t mid(const Rec *src, Rec *dst, int32_t i1, int32_t i2)
    {
        if (src == nullptr || dst == nullptr) {
            return 0;
        }
        switch (classify(src, i1, i2)) {
        case Range::Copy:
            if (src == dst) {
                return rangeInto(dst, i1, i2);
            }
            setLength(dst, i2 - i1 + 1);
            if (dst->data == nullptr) {
                return 0;
            }
            copyElems(dst->data, src->data + i1, i2 - i1 + 1);
            return 1;
        case Range::Empty:
            setLength(dst, 0);
            return 1;
        case Range::Bad:
            break;
        }
        debugLog("%s_mid(i1,i2): indicies are out of range\n", T::name);
        return 0;
    }

    // v = v[i1..i2], i1 <= i2 already checked.
    static int32_t rangeInto(Rec *v, int32_t i1, int32_t i2)
    {
        Rec tmp;
        init(&tmp);
        tmp.data = allocElems<Elem>(i2 - i1 + 1);
        if (tmp.data == nullptr) {
            release(v);
            return 0;
        }
        tmp.length = i2 - i1 + 1;
        copyElems(tmp.data, v->data + i1, tmp.length);
        adopt(v, &tmp);
        return 1;
    }

    static int32_t midInplace(Rec *v, int32_t i1, int32_t i2)
    {
        if (v == nullptr) {
            return 0;
        }
        switch (classify(v, i1, i2)) {
        case Range::Copy:
            return rangeInto(v, i1, i2);
        case Range::Empty:
            setLength(v, 0);
            return 1;
        case Range::Bad:
            break;
        }
        debugLog("%s_range(i1,i2): indicies are out of range\n", T::name);
        return 0;
    }

    static bool inRange(const Rec *v, int32_t index)
    {
        return v->data != nullptr && index >= 0 && index < v->length;
    }

    // A bad index is logged (checked types only) and yields zero, (0, 0) for
    // cplx16: a defined value that reads nothing outside the block. The
    // unchecked vec16 access takes the same safe path, silently, since its
    // callers only pass valid indices.
    static Elem get(const Rec *v, int32_t index)
    {
        if (v == nullptr) {
            return Elem{};
        }
        if (!inRange(v, index)) {
            if (T::checkedAccess) {
                debugLog("%s_get_value: Index %d is out of range (0, %d)\n", T::name, index, v->length);
            }
            return Elem{};
        }
        return v->data[index];
    }

    // A bad index stores nothing (logged for the checked types); 1 when stored.
    static int32_t set(Rec *v, Elem value, int32_t index)
    {
        if (v == nullptr) {
            return 0;
        }
        if (!inRange(v, index)) {
            if (T::checkedAccess) {
                debugLog("%s_set_value: Index %d is out of range (0, %d)\n", T::name, index, v->length);
            }
            return 0;
        }
        v->data[index] = value;
        return 1;
    }
};

template <class T>
struct MatOps {
    using Rec = typename T::Rec;
    using Elem = typename T::Elem;
    using VecRec = typename T::Vec::Rec;
    using Vec = VecOps<typename T::Vec>;

    static Rec *init(Rec *m)
    {
        if (m == nullptr) {
            return nullptr;
        }
        m->data = nullptr;
        m->rows = 0;
        m->cols = 0;
        m->count = 0;
        return m;
    }

    static void release(Rec *m)
    {
        if (m->data != nullptr && m->count > 0) {
            ox_free_memory(m->data);
        }
        init(m);
    }

    // With the same element count the block is kept and the matrix takes the
    // new shape (result 0, no reallocation): a 3 x 2 matrix asked for 2 x 3
    // becomes 2 x 3, so rows and cols always describe the block's layout.
    // When no block can be had the matrix is left empty and the result is 0.
    static int32_t setSize(Rec *m, int32_t rows, int32_t cols)
    {
        if (m == nullptr) {
            return 0;
        }
        if (rows <= 0 || cols <= 0) {
            release(m);
            return 1;
        }
        const int64_t count = static_cast<int64_t>(rows) * cols;
        if (m->data != nullptr && m->count != 0) {
            if (count == m->count) {
                m->rows = rows;
                m->cols = cols;
                return 0;
            }
            ox_free_memory(m->data);
        }
        init(m);
        m->data = allocElems<Elem>(count);
        if (m->data == nullptr) {
            return 0;
        }
        m->rows = rows;
        m->cols = cols;
        m->count = static_cast<int32_t>(count);
        return 1;
    }

    static int32_t size(const Rec *m) { return m != nullptr ? m->count : 0; }

    static int32_t free(Rec *m)
    {
        if (m == nullptr || m->data == nullptr || m->count <= 0) {
            return 0;
        }
        release(m);
        return 1;
    }

    // The result carries no meaning; 0 always.
    static int32_t clear(Rec *m)
    {
        if (m != nullptr && m->data != nullptr) {
            for (int32_t i = 0; i < m->count; ++i) {
                m->data[i] = Elem{};  // (0, 0) for cplx16
            }
        }
        return 0;
    }

    static int32_t copy(const Rec *src, Rec *dst)
    {
        if (src == nullptr || dst == nullptr) {
            return 0;
        }
        if (src->count == dst->count) {
            copyElems(dst->data, src->data, src->count);
            dst->rows = src->rows;
            dst->cols = src->cols;
            return 1;
        }
        if (src->count <= 0) {
            return 0;
        }
        setSize(dst, src->rows, src->cols);
        if (dst->data == nullptr) {
            return 0;
        }
        copyElems(dst->data, src->data, src->count);
        return 1;
    }

    // Valid (r, c) inside a real block; the product is formed in 64 bits so
    // that inconsistent fields can never lead outside the block.
    static bool inRange(const Rec *m, int32_t r, int32_t c)
    {
        return m->data != nullptr && r >= 0 && r < m->rows && c >= 0 && c < m->cols &&
               r + static_cast<int64_t>(c) * m->rows < m->count;
    }

    // A bad index is logged and yields zero ((0, 0) for cplx16).
    static Elem get(const Rec *m, int32_t r, int32_t c)
    {
        if (m == nullptr) {
            return Elem{};
        }
        if (!inRange(m, r, c)) {
            debugLog("%s_get_value(): index is out of range\n", T::name);
            return Elem{};
        }
        return m->data[r + c * m->rows];
    }

    // A bad index is logged (with the getter's text) and stores nothing.
    static int32_t set(Rec *m, Elem value, int32_t r, int32_t c)
    {
        if (m == nullptr) {
            return 0;
        }
        if (!inRange(m, r, c)) {
            debugLog("%s_get_value(): index is out of range\n", T::name);
            return 0;
        }
        m->data[r + c * m->rows] = value;
        return 1;
    }

    static bool hasCol(const Rec *m, int32_t c) { return c >= 0 && c < m->cols && m->data != nullptr; }
    static bool hasRow(const Rec *m, int32_t r) { return r >= 0 && r < m->rows && m->data != nullptr; }
    // rows * cols within the block (guards records with inconsistent fields).
    static bool consistent(const Rec *m) { return static_cast<int64_t>(m->rows) * m->cols <= m->count; }

    static int32_t getCol(const Rec *m, VecRec *dst, int32_t c)
    {
        if (m == nullptr || dst == nullptr) {
            return 0;
        }
        if (!hasCol(m, c) || !consistent(m)) {
            debugLog("%s_get_col(): index is out of range\n", T::name);
            return 0;
        }
        Vec::setLength(dst, m->rows);
        if (dst->data == nullptr) {
            return 0;
        }
        copyElems(dst->data, m->data + static_cast<int64_t>(c) * m->rows, m->rows);
        return 1;
    }

    static int32_t getRow(const Rec *m, VecRec *dst, int32_t r)
    {
        if (m == nullptr || dst == nullptr) {
            return 0;
        }
        if (!hasRow(m, r) || !consistent(m)) {
            debugLog("%s_get_row(): index is out of range\n", T::name);
            return 0;
        }
        Vec::setLength(dst, m->cols);
        if (dst->data == nullptr) {
            return 0;
        }
        for (int32_t k = 0; k < m->cols; ++k) {
            dst->data[k] = m->data[r + static_cast<int64_t>(k) * m->rows];
        }
        return 1;
    }

    static int32_t setCol(const VecRec *v, Rec *m, int32_t c)
    {
        if (v == nullptr || m == nullptr) {
            return 0;
        }
        if (!hasCol(m, c) || !consistent(m)) {
            debugLog("%s_set_col(): index out of range\n", T::name);
            return 0;
        }
        if (v->length != m->rows || v->data == nullptr) {
            debugLog("%s_set_col: lengths don't %sch\n", T::name, T::name);
            return 0;
        }
        copyElems(m->data + static_cast<int64_t>(c) * m->rows, v->data, m->rows);
        return 1;
    }

    static int32_t setRow(const VecRec *v, Rec *m, int32_t r)
    {
        if (v == nullptr || m == nullptr) {
            return 0;
        }
        if (!hasRow(m, r) || !consistent(m)) {
            debugLog("%s_set_row(): index out of range\n", T::name);
            return 0;
        }
        if (v->length != m->cols || v->data == nullptr) {
            debugLog("%s_set_row(): lengths don't %sch\n", T::name, T::name);
            return 0;
        }
        for (int32_t k = 0; k < m->cols; ++k) {
            m->data[r + static_cast<int64_t>(k) * m->rows] = v->data[k];
        }
        return 1;
    }
};

}  // namespace ox
