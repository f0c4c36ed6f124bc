// Column-major matrices of the support library.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "container_test_util.h"
#include "log_capture.h"
#include "ox/support.h"

using ox::test::LogCapture;
using ox::test::makeElem;

namespace {

// ---- One traits struct per matrix type, with its vector type. ----

#define OX_MAT_API(M, V, E)                                   \
    struct M##Api {                                           \
        using Rec = M;                                        \
        using VecRec = V;                                     \
        using Elem = E;                                       \
        static constexpr const char *name = #M;               \
        static constexpr auto init = M##_init;                \
        static constexpr auto setSize = M##_set_size;         \
        static constexpr auto size = M##_size;                \
        static constexpr auto free = M##_free;                \
        static constexpr auto clear = M##_clear;              \
        static constexpr auto copy = M##_copy;                \
        static constexpr auto get = M##_get_value;            \
        static constexpr auto set = M##_set_value;            \
        static constexpr auto getCol = M##_get_col;           \
        static constexpr auto getRow = M##_get_row;           \
        static constexpr auto setCol = M##_set_col;           \
        static constexpr auto setRow = M##_set_row;           \
        static constexpr auto vecInit = V##_init;             \
        static constexpr auto vecSetLength = V##_set_length;  \
        static constexpr auto vecFree = V##_free;             \
    }

// Pasting the type name before each suffix turns bmat into bmatApi, whose init is bmat_init and
// whose get is bmat_get_value, so one typed test body can call the functions of whichever type it
// is run for. The name string also begins the log texts expected below.
OX_MAT_API(bmat, bvec, uint8_t);
OX_MAT_API(imat, ivec, int32_t);
OX_MAT_API(mat16, vec16, int16_t);
OX_MAT_API(mat32, vec32, int32_t);
// cplx16 runs through the same assertions as the integers, so it needs makeElem, operator== and a
// value-initialised Elem{} equal to the library's zero.
OX_MAT_API(cmat16, cvec16, cplx16);

// Holds two matrices and a vector for one test. The test framework builds a new fixture object per
// test, so nothing carries over. The base class depends on the type parameter, which is why test
// bodies reach its members through this->.
template <class Api>
class MatrixTest : public ::testing::Test {
protected:
    using Rec = typename Api::Rec;
    using VecRec = typename Api::VecRec;
    using Elem = typename Api::Elem;

    MatrixTest()
    {
        Api::init(&m);
        Api::init(&other);
        Api::vecInit(&v);
    }
    ~MatrixTest() override
    {
        // free leaves a record empty and returns 0 on an empty one, so a test may free its records
        // itself and still end here.
        Api::free(&m);
        Api::free(&other);
        Api::vecFree(&v);
    }

    // Element k of the block holds makeElem(first + k).
    static void fill(Rec &x, int rows, int cols, int first = 0)
    {
        // The result is not checked, because 0 is also the normal answer when the element count
        // stays the same. Filling runs in storage order: in a 3 x 2 matrix filled from 0, element
        // (1, 1) gets makeElem(4), from data[1 + 1 * 3].
        Api::setSize(&x, rows, cols);
        for (int k = 0; k < rows * cols; ++k) {
            x.data[k] = makeElem<Elem>(first + k);
        }
    }
    static void fillVec(VecRec &x, int n, int first)
    {
        // With n = 0 the vector ends up empty and the loop writes nothing; the error table below
        // uses this.
        Api::vecSetLength(&x, n);
        for (int k = 0; k < n; ++k) {
            x.data[k] = makeElem<Elem>(first + k);
        }
    }
    // Takes a copy, so the result stays valid when the matrix later changes its block. An empty
    // matrix has a null pointer and count 0, which gives an empty vector.
    static std::vector<Elem> block(const Rec &x) { return std::vector<Elem>(x.data, x.data + x.count); }
    static std::vector<Elem> vec(const VecRec &x) { return std::vector<Elem>(x.data, x.data + x.length); }
    static std::vector<Elem> expected(int n, int first = 0)
    {
        // Mirrors fill. Both sides go through makeElem, so a value too large for the element type,
        // such as 300 for uint8_t, is converted in the same way in both.
        std::vector<Elem> out;
        for (int k = 0; k < n; ++k) {
            out.push_back(makeElem<Elem>(first + k));
        }
        return out;
    }
    static void expectShape(const Rec &x, int rows, int cols)
    {
        EXPECT_EQ(x.rows, rows);
        EXPECT_EQ(x.cols, cols);
        EXPECT_EQ(x.count, rows * cols);
        // Works in both directions: an empty matrix must hold no block, and a matrix with elements
        // must hold one.
        EXPECT_EQ(x.data == nullptr, rows * cols == 0);
    }
    static std::string text(const char *suffix) { return std::string(Api::name) + suffix; }

    Rec m{}, other{};
    VecRec v{};
};

using MatrixTypes = ::testing::Types<bmatApi, imatApi, mat16Api, mat32Api, cmat16Api>;
// Instantiates each TYPED_TEST of this suite once per listed traits struct.
TYPED_TEST_SUITE(MatrixTest, MatrixTypes);

TYPED_TEST(MatrixTest, InitEmptiesAFreshRecord)
{
    // A local record, not a fixture member: the destructor would pass the bogus pointer to free.
    // init must overwrite the fields without using their old values.
    typename TypeParam::Rec x;
    x.data = reinterpret_cast<typename TypeParam::Elem *>(&x);  // garbage, never freed
    x.rows = x.cols = x.count = 5;
    EXPECT_EQ(TypeParam::init(&x), &x);
    this->expectShape(x, 0, 0);
    EXPECT_EQ(TypeParam::init(nullptr), nullptr);
}

// The same element count in another shape keeps the block and takes the
// new shape, so rows and cols always describe the layout of the block.
TYPED_TEST(MatrixTest, SetSizeTakesTheNewShapeOfTheSameCount)
{
    auto &m = this->m;
    // The result tells whether the block was replaced or released, not whether the size was
    // accepted. Below, keeping the block gives 0 although the call worked.
    EXPECT_EQ(TypeParam::setSize(&m, 3, 2), 1);
    this->expectShape(m, 3, 2);
    EXPECT_EQ(TypeParam::size(&m), 6);
    this->fill(m, 3, 2);
    auto *block = m.data;

    EXPECT_EQ(TypeParam::setSize(&m, 3, 2), 0);
    EXPECT_EQ(m.data, block);
    // 3 x 2 and 2 x 3 both need 6 elements, so the unchanged address shows that only the shape
    // fields were rewritten.
    EXPECT_EQ(TypeParam::setSize(&m, 2, 3), 0);
    EXPECT_EQ(m.data, block);
    this->expectShape(m, 2, 3);
    // The elements are not rearranged for the new shape, so their coordinates move. The value 5
    // was at (2, 1), as 2 + 1 * 3 = 5, and is now at (1, 2), as 1 + 2 * 2 = 5.
    EXPECT_EQ(this->block(m), this->expected(6));
    // Element (1, 2) is now data[1 + 2 * 2].
    EXPECT_EQ(TypeParam::get(&m, 1, 2), makeElem<typename TypeParam::Elem>(5));
    EXPECT_EQ(TypeParam::setSize(&m, 6, 1), 0);
    this->expectShape(m, 6, 1);

    EXPECT_EQ(TypeParam::setSize(&m, 4, 4), 1);
    this->expectShape(m, 4, 4);

    struct Empty {
        int32_t rows, cols;
    };
    // One dimension of zero or less is enough to empty the matrix. 3 x INT_MIN does not fit an
    // int32, so the outcome must not depend on a 32-bit product.
    for (const Empty &e : {Empty{0, 5}, Empty{5, 0}, Empty{-1, 3}, Empty{3, INT_MIN}}) {
        SCOPED_TRACE(testing::Message() << e.rows << " x " << e.cols);
        // Refilled in each round, so that there is a block to release and the result 1 is due.
        this->fill(m, 2, 2);
        EXPECT_EQ(TypeParam::setSize(&m, e.rows, e.cols), 1);
        this->expectShape(m, 0, 0);
    }
    // Already emptied by the last setSize, so there is nothing to release and the result is 0.
    EXPECT_EQ(TypeParam::free(&m), 0);
    this->fill(m, 2, 2);
    EXPECT_EQ(TypeParam::free(&m), 1);
    this->expectShape(m, 0, 0);
}

// A size with no possible block (rows x cols beyond int32) leaves it empty.
TYPED_TEST(MatrixTest, ImpossibleSizeLeavesTheMatrixEmpty)
{
    this->fill(this->m, 2, 2);
    // The product is 2^32, which would be 0 in 32-bit arithmetic; INT_MAX x 2 below would become
    // -2. The result is 0 although the old four elements are gone, so a caller has to look at the
    // record to tell this from a kept block.
    EXPECT_EQ(TypeParam::setSize(&this->m, 65536, 65536), 0);
    this->expectShape(this->m, 0, 0);
    EXPECT_EQ(TypeParam::setSize(&this->m, INT_MAX, 2), 0);
    this->expectShape(this->m, 0, 0);
}

// Element (r, c) lies at data[r + c * rows]; columns are contiguous runs,
// rows are walks with step rows.
TYPED_TEST(MatrixTest, ColumnMajorLayout)
{
    using Elem = typename TypeParam::Elem;
    auto &m = this->m;
    TypeParam::setSize(&m, 3, 4);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // 10 * r + c differs for each cell of this shape, so swapped indices show up. Cell (2,
            // 1) gets 21.
            EXPECT_EQ(TypeParam::set(&m, makeElem<Elem>(10 * r + c), r, c), 1);
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            // Reads the raw block as well as the getter, since a setter and getter sharing the
            // same wrong layout would still agree with each other. The 21 of cell (2, 1) must be
            // at data[2 + 1 * 3] = data[5].
            EXPECT_EQ(m.data[r + c * 3], makeElem<Elem>(10 * r + c));
            EXPECT_EQ(TypeParam::get(&m, r, c), makeElem<Elem>(10 * r + c));
        }
    }

    // The getter sizes the vector itself: it grows from empty to 3 elements here and to 4 for the
    // row below. Column 2 is data[6] to data[8]; row 1 is data[1], data[4], data[7] and data[10].
    EXPECT_EQ(TypeParam::getCol(&m, &this->v, 2), 1);
    EXPECT_EQ(this->vec(this->v), (std::vector<Elem>{makeElem<Elem>(2), makeElem<Elem>(12), makeElem<Elem>(22)}));
    EXPECT_EQ(TypeParam::getRow(&m, &this->v, 1), 1);
    EXPECT_EQ(this->vec(this->v), (std::vector<Elem>{makeElem<Elem>(10), makeElem<Elem>(11), makeElem<Elem>(12),
                                                     makeElem<Elem>(13)}));

    // A column needs as many elements as the matrix has rows, here 3, and a row as many as it has
    // columns, here 4. The setters do not accept other lengths.
    this->fillVec(this->v, 3, 200);
    EXPECT_EQ(TypeParam::setCol(&this->v, &m, 3), 1);
    // Column 3 starts at 3 * 3 = 9.
    EXPECT_EQ(std::vector<Elem>(m.data + 9, m.data + 12), this->expected(3, 200));
    this->fillVec(this->v, 4, 300);
    EXPECT_EQ(TypeParam::setRow(&this->v, &m, 0), 1);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(m.data[c * 3], makeElem<Elem>(300 + c));
    }
    EXPECT_EQ(m.data[1], makeElem<Elem>(10));  // other rows untouched
    // Cell (2, 3) still has the 202 from setCol; setRow replaced only the top cell of that column,
    // data[9].
    EXPECT_EQ(m.data[11], makeElem<Elem>(202));
}

TYPED_TEST(MatrixTest, Copy)
{
    auto &src = this->other;
    auto &dst = this->m;

    // Same count, other shape: dst takes the shape in its own block.
    this->fill(dst, 3, 2, 0);
    this->fill(src, 2, 3, 40);
    auto *block = dst.data;
    // The source comes first. Its values start at 40 and the old ones at 0, so stale elements
    // would be noticed.
    EXPECT_EQ(TypeParam::copy(&src, &dst), 1);
    EXPECT_EQ(dst.data, block);
    this->expectShape(dst, 2, 3);
    EXPECT_EQ(this->block(dst), this->expected(6, 40));

    // Other count: dst is resized.
    this->fill(src, 4, 5, 7);
    EXPECT_EQ(TypeParam::copy(&src, &dst), 1);
    this->expectShape(dst, 4, 5);
    EXPECT_EQ(this->block(dst), this->expected(20, 7));

    // Empty source, other count: dst untouched.
    TypeParam::free(&src);
    // Copying an empty matrix does not empty a destination that has elements; the result 0 reports
    // that nothing was copied.
    EXPECT_EQ(TypeParam::copy(&src, &dst), 0);
    this->expectShape(dst, 4, 5);
    EXPECT_EQ(this->block(dst), this->expected(20, 7));

    // Copying onto itself counts as a success and must leave the elements intact.
    EXPECT_EQ(TypeParam::copy(&dst, &dst), 1);
    EXPECT_EQ(this->block(dst), this->expected(20, 7));
}

TYPED_TEST(MatrixTest, ClearZeroesEveryElement)
{
    this->fill(this->m, 3, 3, 1);
    TypeParam::clear(&this->m);
    // Nine value-initialised elements, which also gives the right zero for cplx16.
    EXPECT_EQ(this->block(this->m), std::vector<typename TypeParam::Elem>(9));
    TypeParam::clear(&this->other);  // empty: nothing to do
}

// A bad index is logged (the setter with the getter's text); the getter
// yields zero and the setter stores nothing.
TYPED_TEST(MatrixTest, ElementAccessOutOfRange)
{
    using Elem = typename TypeParam::Elem;
    const std::string error = this->text("_get_value(): index is out of range\n");
    this->fill(this->m, 3, 2, 0);
    struct Index {
        int32_t r, c;
    };
    // Row and column must be checked separately. In this 3 x 2 matrix (3, 0) maps to data[3] and
    // (5, 0) to data[5], both inside the block but belonging to column 1. The INT_MAX cases would
    // overflow a 32-bit offset calculated before the check.
    for (const Index &i : {Index{3, 0}, Index{0, 2}, Index{-1, 0}, Index{0, -1}, Index{2, 2}, Index{INT_MAX, 1},
                           Index{1, INT_MAX}, Index{INT_MIN, INT_MIN}, Index{5, 0}}) {
        SCOPED_TRACE(testing::Message() << "(" << i.r << ", " << i.c << ")");
        // A new capture per index, so the two lines counted below come from just this getter and
        // setter call.
        LogCapture log;
        EXPECT_EQ(TypeParam::get(&this->m, i.r, i.c), Elem{});
        EXPECT_EQ(TypeParam::set(&this->m, makeElem<Elem>(99), i.r, i.c), 0);
        EXPECT_EQ(this->block(this->m), this->expected(6));
        // Must be an ASSERT, as the lines are indexed next and a shorter list would be read past
        // its end.
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0].text, error);
        EXPECT_EQ(log.lines()[1].text, error);
        EXPECT_EQ(log.lines()[1].prio, 6);
        EXPECT_EQ(log.lines()[1].tag, "ox_debug");
    }
    LogCapture log;
    // other was not filled, so it has no rows and even (0, 0) is out of range.
    EXPECT_EQ(TypeParam::get(&this->other, 0, 0), Elem{});  // empty matrix
    EXPECT_EQ(log.count(error), 1);
}

TYPED_TEST(MatrixTest, ColumnAndRowErrors)
{
    this->fill(this->m, 3, 2, 0);
    struct Case {
        const char *what;
        int which;  // 0 get_col, 1 get_row, 2 set_col, 3 set_row
        int32_t index;
        int vecLength;
        const char *suffix;
    };
    // The length messages contain the type name a second time, which a table shared by all types
    // cannot spell out. This tail is added in the loop to suffixes that have no newline at the
    // end.
    const std::string matchText = std::string(TypeParam::name) + "ch\n";
    // Each case has a single fault, so it is clear which message is due: a bad index comes with a
    // fitting vector, 3 for a column and 2 for a row, and a bad length with a valid index. The
    // getters start with 4 elements, which fits neither a row nor a column, so an unwanted resize
    // is seen.
    const Case cases[] = {
        {"get_col high", 0, 2, 4, "_get_col(): index is out of range\n"},
        {"get_col low", 0, -1, 4, "_get_col(): index is out of range\n"},
        {"get_row high", 1, 3, 4, "_get_row(): index is out of range\n"},
        {"get_row low", 1, INT_MIN, 4, "_get_row(): index is out of range\n"},
        {"set_col index", 2, 2, 3, "_set_col(): index out of range\n"},
        {"set_col length", 2, 1, 2, "_set_col: lengths don't "},
        {"set_col empty", 2, 0, 0, "_set_col: lengths don't "},
        {"set_row index", 3, -1, 2, "_set_row(): index out of range\n"},
        {"set_row length", 3, 0, 3, "_set_row(): lengths don't "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        this->fillVec(this->v, c.vecLength, 50);
        std::string want = this->text(c.suffix);
        if (want.back() != '\n') {
            want += matchText;  // "mat16_set_col: lengths don't mat16ch\n"
        }
        LogCapture log;
        // No call is expected to return -1, so a case that reached none of the switch branches
        // would fail.
        int32_t result = -1;
        switch (c.which) {
        case 0: result = TypeParam::getCol(&this->m, &this->v, c.index); break;
        case 1: result = TypeParam::getRow(&this->m, &this->v, c.index); break;
        case 2: result = TypeParam::setCol(&this->v, &this->m, c.index); break;
        case 3: result = TypeParam::setRow(&this->v, &this->m, c.index); break;
        }
        EXPECT_EQ(result, 0);
        // A refused call leaves both matrix and vector as they were; for the getters this means
        // the range check comes before the vector is resized.
        EXPECT_EQ(this->block(this->m), this->expected(6));
        EXPECT_EQ(this->vec(this->v), this->expected(c.vecLength, 50));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, want);
        EXPECT_EQ(log.lines()[0].prio, 6);
        EXPECT_EQ(log.lines()[0].tag, "ox_debug");
    }
}

TYPED_TEST(MatrixTest, NullRecordsAreIgnored)
{
    using Elem = typename TypeParam::Elem;
    // m, v and index 0 fit together, so each pair call below would work if its null argument were
    // valid, and null is the only reason for the 0.
    this->fill(this->m, 2, 2);
    this->fillVec(this->v, 2, 0);
    EXPECT_EQ(TypeParam::setSize(nullptr, 2, 2), 0);
    EXPECT_EQ(TypeParam::size(nullptr), 0);
    EXPECT_EQ(TypeParam::free(nullptr), 0);
    TypeParam::clear(nullptr);
    EXPECT_EQ(TypeParam::copy(nullptr, &this->m), 0);
    EXPECT_EQ(TypeParam::copy(&this->m, nullptr), 0);
    EXPECT_EQ(TypeParam::get(nullptr, 0, 0), Elem{});
    EXPECT_EQ(TypeParam::set(nullptr, makeElem<Elem>(1), 0, 0), 0);
    EXPECT_EQ(TypeParam::getCol(nullptr, &this->v, 0), 0);
    EXPECT_EQ(TypeParam::getCol(&this->m, nullptr, 0), 0);
    EXPECT_EQ(TypeParam::getRow(nullptr, &this->v, 0), 0);
    EXPECT_EQ(TypeParam::getRow(&this->m, nullptr, 0), 0);
    EXPECT_EQ(TypeParam::setCol(nullptr, &this->m, 0), 0);
    EXPECT_EQ(TypeParam::setCol(&this->v, nullptr, 0), 0);
    EXPECT_EQ(TypeParam::setRow(nullptr, &this->m, 0), 0);
    EXPECT_EQ(TypeParam::setRow(&this->v, nullptr, 0), 0);
    // The valid partner of each null argument must come through unchanged.
    EXPECT_EQ(this->block(this->m), this->expected(4));
    EXPECT_EQ(this->vec(this->v), this->expected(2));
}

}  // namespace
