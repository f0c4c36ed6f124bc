// Vectors of the support library and the memory wrappers.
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

// ---- One traits struct per vector type: its functions and differences. ----

#define OX_VEC_API(T, E, CHECKED, EMPTY_RANGE)                \
    struct T##Api {                                           \
        using Rec = T;                                        \
        using Elem = E;                                       \
        static constexpr const char *name = #T;               \
        static constexpr bool checked = CHECKED;              \
        static constexpr bool emptyRange = EMPTY_RANGE;       \
        static constexpr auto init = T##_init;                \
        static constexpr auto setLength = T##_set_length;     \
        static constexpr auto length = T##_length;            \
        static constexpr auto free = T##_free;                \
        static constexpr auto clear = T##_clear;              \
        static constexpr auto copy = T##_copy;                \
        static constexpr auto concat = T##_concat;            \
        static constexpr auto mid = T##_mid;                  \
        static constexpr auto get = T##_get_value;            \
        static constexpr auto set = T##_set_value;            \
    }

// The two flags record where the types behave differently. The first says whether a bad element
// index is logged, which is false only for vec16; the second says whether mid accepts an empty
// range, which is false only for bvec. The tests choose their expectations from these flags.
OX_VEC_API(bvec, uint8_t, true, false);
OX_VEC_API(ivec, int32_t, true, true);
OX_VEC_API(vec16, int16_t, false, true);
OX_VEC_API(vec32, int32_t, true, true);
OX_VEC_API(cvec16, cplx16, true, true);

// Holds two source vectors and a destination, all empty at the start of a test. Tests refer to
// them through this->, because the base class depends on the type parameter.
template <class Api>
class VectorTest : public ::testing::Test {
protected:
    using Rec = typename Api::Rec;
    using Elem = typename Api::Elem;

    VectorTest()
    {
        Api::init(&a);
        Api::init(&b);
        Api::init(&dst);
    }
    ~VectorTest() override
    {
        // Also correct after a test has freed a record itself, since freeing an empty record does
        // nothing and returns 0.
        Api::free(&a);
        Api::free(&b);
        Api::free(&dst);
    }

    // v = [makeElem(first), makeElem(first + 1), ...] of length n.
    static void fill(Rec &v, int n, int first = 0)
    {
        // The result is not checked, because 0 is also returned when the vector already has this
        // length and keeps its block.
        Api::setLength(&v, n);
        for (int i = 0; i < n; ++i) {
            v.data[i] = makeElem<Elem>(first + i);
        }
    }
    // Copies the elements, so the result can be compared after the vector has changed. An empty
    // vector gives an empty copy.
    static std::vector<Elem> contents(const Rec &v) { return std::vector<Elem>(v.data, v.data + v.length); }
    static std::vector<Elem> expected(int n, int first = 0)
    {
        // Builds the same sequence as fill with the same makeElem, so conversions to the element
        // type agree on both sides.
        std::vector<Elem> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(makeElem<Elem>(first + i));
        }
        return out;
    }

    Rec a{}, b{}, dst{};
};

using VectorTypes = ::testing::Types<bvecApi, ivecApi, vec16Api, vec32Api, cvec16Api>;
TYPED_TEST_SUITE(VectorTest, VectorTypes);

TYPED_TEST(VectorTest, InitEmptiesAFreshRecord)
{
    // Kept out of the fixture because the destructor would hand this false pointer to free. init
    // must set the fields without acting on their old values.
    typename TypeParam::Rec v;
    v.data = reinterpret_cast<typename TypeParam::Elem *>(&v);  // garbage, never freed
    v.length = 77;
    EXPECT_EQ(TypeParam::init(&v), &v);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(TypeParam::init(nullptr), nullptr);
}

TYPED_TEST(VectorTest, SetLengthKeepsTheBlockOnlyForTheSameLength)
{
    auto &v = this->a;
    EXPECT_EQ(TypeParam::setLength(&v, 6), 1);
    ASSERT_NE(v.data, nullptr);
    EXPECT_EQ(TypeParam::length(&v), 6);
    this->fill(v, 6);
    auto *block = v.data;

    // 0 means that the block was kept. Address and contents are both compared, as a new block with
    // other data must not pass.
    EXPECT_EQ(TypeParam::setLength(&v, 6), 0);
    EXPECT_EQ(v.data, block);
    EXPECT_EQ(this->contents(v), this->expected(6));

    // Only the length is checked here. Keeping the old elements across a change of length is
    // tested for vec16_set_length_save_data further down.
    EXPECT_EQ(TypeParam::setLength(&v, 9), 1);
    EXPECT_EQ(v.length, 9);

    for (int32_t n : {0, -1, INT_MIN}) {
        // Refilled for each length, so there is a block to release and the result 1 is due.
        this->fill(v, 3);
        EXPECT_EQ(TypeParam::setLength(&v, n), 1) << n;
        EXPECT_EQ(v.data, nullptr);
        EXPECT_EQ(v.length, 0);
    }
    EXPECT_EQ(TypeParam::free(&v), 0);  // nothing left to free
    this->fill(v, 2);
    EXPECT_EQ(TypeParam::free(&v), 1);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.length, 0);
}

// A size whose byte count does not fit the allocator leaves the record empty.
TYPED_TEST(VectorTest, ImpossibleLengthLeavesTheVectorEmpty)
{
    // For one-byte elements INT_MAX is a possible byte count, so the outcome would depend on the
    // memory available.
    if (sizeof(typename TypeParam::Elem) == 1) {
        GTEST_SKIP() << "every int32 length of bytes is a possible block";
    }
    this->fill(this->a, 4);
    // With int16_t this would be 4294967294 bytes. The old four elements are given up as well, and
    // the 0 looks like that of an unchanged length, so callers have to check the record.
    EXPECT_EQ(TypeParam::setLength(&this->a, INT_MAX), 0);
    EXPECT_EQ(this->a.data, nullptr);
    EXPECT_EQ(this->a.length, 0);
}

TYPED_TEST(VectorTest, ClearZeroesEveryElement)
{
    this->fill(this->a, 5);
    TypeParam::clear(&this->a);
    EXPECT_EQ(this->contents(this->a), std::vector<typename TypeParam::Elem>(5));
    TypeParam::clear(&this->dst);  // empty: nothing to do
}

TYPED_TEST(VectorTest, Copy)
{
    // Equal lengths: into the existing block.
    this->fill(this->a, 4, 10);
    this->fill(this->dst, 4);
    auto *block = this->dst.data;
    // The source is the first argument. With equal lengths the elements go into the existing
    // block, so pointers into the destination stay valid.
    EXPECT_EQ(TypeParam::copy(&this->a, &this->dst), 1);
    EXPECT_EQ(this->dst.data, block);
    EXPECT_EQ(this->contents(this->dst), this->expected(4, 10));
    EXPECT_EQ(TypeParam::copy(&this->a, &this->a), 1);  // onto itself
    EXPECT_EQ(this->contents(this->a), this->expected(4, 10));

    // Different lengths: dst is resized.
    this->fill(this->a, 7, 3);
    EXPECT_EQ(TypeParam::copy(&this->a, &this->dst), 1);
    EXPECT_EQ(this->contents(this->dst), this->expected(7, 3));

    // Empty source, different length: dst untouched.
    TypeParam::free(&this->a);
    // An empty source does not empty the destination. The 0 tells the caller that nothing was
    // copied.
    EXPECT_EQ(TypeParam::copy(&this->a, &this->dst), 0);
    EXPECT_EQ(this->contents(this->dst), this->expected(7, 3));

    // Both empty: nothing to move, still a success.
    TypeParam::free(&this->dst);
    // The lengths are equal now, both zero, so the result is 1, unlike the case above.
    EXPECT_EQ(TypeParam::copy(&this->a, &this->dst), 1);
    EXPECT_EQ(this->dst.data, nullptr);
}

TYPED_TEST(VectorTest, Concat)
{
    struct Case {
        int la, lb;
        int expectLength;  // -1: dst untouched
    };
    for (const Case &c : {Case{3, 2, 5}, Case{3, 0, 3}, Case{0, 2, 2}, Case{0, 0, -1}}) {
        SCOPED_TRACE(testing::Message() << c.la << " + " << c.lb);
        // fill is skipped for zero lengths, so the elements of the previous round have to be
        // removed first.
        TypeParam::free(&this->a);
        TypeParam::free(&this->b);
        if (c.la > 0) this->fill(this->a, c.la, 0);
        if (c.lb > 0) this->fill(this->b, c.lb, 100);
        // Known values from 50 on, so that leftovers or an untouched destination can be
        // recognised.
        this->fill(this->dst, 4, 50);
        const int32_t written = TypeParam::concat(&this->a, &this->b, &this->dst);
        // Two empty sources leave the destination alone and return 0, although copy reports
        // success when both of its records are empty.
        if (c.expectLength < 0) {
            EXPECT_EQ(written, 0);
            EXPECT_EQ(this->contents(this->dst), this->expected(4, 50));
            continue;
        }
        EXPECT_EQ(written, 1);
        auto want = this->expected(c.la, 0);
        for (auto x : this->expected(c.lb, 100)) want.push_back(x);
        EXPECT_EQ(this->contents(this->dst), want);
    }
}

// The destination may be one of the sources without losing data.
TYPED_TEST(VectorTest, ConcatIntoASource)
{
    this->fill(this->a, 3, 0);
    this->fill(this->b, 2, 100);
    // The result needs 5 elements and the block of a has only 3. The old elements must therefore
    // be read before that block is released.
    EXPECT_EQ(TypeParam::concat(&this->a, &this->b, &this->a), 1);
    auto want = this->expected(3, 0);
    for (auto x : this->expected(2, 100)) want.push_back(x);
    EXPECT_EQ(this->contents(this->a), want);

    // All three arguments are the same record, so the two elements 100 and 101 must come out
    // twice, as 100, 101, 100, 101.
    EXPECT_EQ(TypeParam::concat(&this->b, &this->b, &this->b), 1);
    want = this->expected(2, 100);
    for (auto x : this->expected(2, 100)) want.push_back(x);
    EXPECT_EQ(this->contents(this->b), want);
}

TYPED_TEST(VectorTest, MidRanges)
{
    // Compared letter for letter with the logged line, so the spelling here has to follow the
    // library's.
    const std::string error = std::string(TypeParam::name) + "_mid(i1,i2): indicies are out of range\n";
    struct Case {
        int32_t i1, i2;
        int first, count;  // count -1: range error
    };
    // On a vector of 5. i1 = i2 + 1 inside the vector is the empty range,
    // which bvec alone treats as an error.
    const int emptyOrError = TypeParam::emptyRange ? 0 : -1;
    const Case cases[] = {
        {0, -1, 0, 5}, {1, 3, 1, 3},  {-1, -1, 4, 1},          {2, 2, 2, 1},
        {3, 2, 0, emptyOrError},      {5, 4, 0, emptyOrError}, {2, 5, 0, -1},
        {-2, 1, 0, -1},               {4, 2, 0, -1},           {0, INT_MAX, 0, -1},
        {INT_MIN, 0, 0, -1},          {INT_MAX, INT_MAX - 1, 0, -1},
    };
    this->fill(this->a, 5, 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.i1 << ", " << c.i2 << "]");
        // Starts each case with two known elements, which an error must leave in place and a
        // success must replace.
        this->fill(this->dst, 2, 90);
        LogCapture log;
        const int32_t result = TypeParam::mid(&this->a, &this->dst, c.i1, c.i2);
        if (c.count < 0) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(this->contents(this->dst), this->expected(2, 90));
            // Stops before the index below if no line was logged.
            ASSERT_EQ(log.lines().size(), 1u);
            EXPECT_EQ(log.lines()[0].text, error);
            EXPECT_EQ(log.lines()[0].prio, 6);
            EXPECT_EQ(log.lines()[0].tag, "ox_debug");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(this->contents(this->dst), this->expected(c.count, 20 + c.first));
            // An empty range is a success that releases the destination's block.
            EXPECT_EQ(this->dst.data == nullptr, c.count == 0);
            EXPECT_TRUE(log.lines().empty());
        }
        EXPECT_EQ(this->contents(this->a), this->expected(5, 20));
    }

    // The whole of an empty vector is the empty range.
    TypeParam::free(&this->a);
    LogCapture log;
    // Here -1 becomes index -1, as the length is 0, which gives the range 0 to -1. That is the
    // empty form i1 = i2 + 1, accepted by the types whose flag allows it.
    EXPECT_EQ(TypeParam::mid(&this->a, &this->dst, 0, -1), TypeParam::emptyRange ? 1 : 0);
    EXPECT_EQ(log.count(error), TypeParam::emptyRange ? 0 : 1);
}

TYPED_TEST(VectorTest, MidOfItself)
{
    this->fill(this->a, 6, 0);
    // Source and destination share a record, so elements 2, 3 and 4 must be saved before the
    // six-element block is replaced by one of three.
    EXPECT_EQ(TypeParam::mid(&this->a, &this->a, 2, 4), 1);
    EXPECT_EQ(this->contents(this->a), this->expected(3, 2));
}

// A bad index never touches memory outside the block (the sanitizer build
// checks that): the getter yields zero, the setter stores nothing. Checked
// types log the index and the length; vec16 stays silent.
TYPED_TEST(VectorTest, ElementAccessOutOfRange)
{
    using Elem = typename TypeParam::Elem;
    this->fill(this->a, 4, 0);
    // Index 3 is the last valid one. It is written and then restored, so the loop can compare the
    // whole vector with the original values.
    EXPECT_EQ(TypeParam::get(&this->a, 3), makeElem<Elem>(3));
    EXPECT_EQ(TypeParam::set(&this->a, makeElem<Elem>(60), 3), 1);
    EXPECT_EQ(TypeParam::get(&this->a, 3), makeElem<Elem>(60));
    EXPECT_EQ(TypeParam::set(&this->a, makeElem<Elem>(3), 3), 1);

    // 4 equals the length and is the first index past the end. The two extremes would go wrong if
    // an offset were calculated before the check.
    for (int32_t index : {-1, 4, 5, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        LogCapture log;
        EXPECT_EQ(TypeParam::get(&this->a, index), Elem{});
        EXPECT_EQ(TypeParam::set(&this->a, makeElem<Elem>(99), index), 0);
        EXPECT_EQ(this->contents(this->a), this->expected(4, 0));
        if (TypeParam::checked) {
            // The second number in the text is the length, not the last valid index: for index 4
            // it reads "Index 4 is out of range (0, 4)".
            const std::string tail = ": Index " + std::to_string(index) + " is out of range (0, 4)\n";
            // The getter ran first, so its line comes first. Unlike the matrix setter, the vector
            // setter logs its own name.
            ASSERT_EQ(log.lines().size(), 2u);
            EXPECT_EQ(log.lines()[0].text, std::string(TypeParam::name) + "_get_value" + tail);
            EXPECT_EQ(log.lines()[1].text, std::string(TypeParam::name) + "_set_value" + tail);
            EXPECT_EQ(log.lines()[1].prio, 6);
            EXPECT_EQ(log.lines()[1].tag, "ox_debug");
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
    // An empty vector has no valid index.
    EXPECT_EQ(TypeParam::get(&this->dst, 0), Elem{});
    EXPECT_EQ(TypeParam::set(&this->dst, makeElem<Elem>(1), 0), 0);
}

TYPED_TEST(VectorTest, NullRecordsAreIgnored)
{
    using Elem = typename TypeParam::Elem;
    // a has three elements and the ranges and indices used below fit it, so the null argument
    // alone explains each refusal.
    this->fill(this->a, 3);
    EXPECT_EQ(TypeParam::setLength(nullptr, 4), 0);
    EXPECT_EQ(TypeParam::length(nullptr), 0);
    EXPECT_EQ(TypeParam::free(nullptr), 0);
    TypeParam::clear(nullptr);
    EXPECT_EQ(TypeParam::copy(nullptr, &this->a), 0);
    EXPECT_EQ(TypeParam::copy(&this->a, nullptr), 0);
    EXPECT_EQ(TypeParam::concat(nullptr, &this->a, &this->dst), 0);
    EXPECT_EQ(TypeParam::concat(&this->a, nullptr, &this->dst), 0);
    EXPECT_EQ(TypeParam::concat(&this->a, &this->a, nullptr), 0);
    EXPECT_EQ(TypeParam::mid(nullptr, &this->dst, 0, 1), 0);
    EXPECT_EQ(TypeParam::mid(&this->a, nullptr, 0, 1), 0);
    EXPECT_EQ(TypeParam::get(nullptr, 0), Elem{});
    EXPECT_EQ(TypeParam::set(nullptr, makeElem<Elem>(1), 0), 0);
    EXPECT_EQ(this->contents(this->a), this->expected(3));
    // dst was a valid destination for several calls with a null source, and none of them may have
    // given it a block.
    EXPECT_EQ(this->dst.data, nullptr);
}

// ---- vec16 and vec32 only: the in-place forms. ----

template <class Api, auto ConcatInplace, auto MidInplace>
struct InplaceApi : Api {
    // The functions come in as template arguments, and the rest is inherited from Api, so
    // VectorTest accepts this struct like the plain traits.
    static constexpr auto concatInplace = ConcatInplace;
    static constexpr auto midInplace = MidInplace;
};
using Vec16Inplace = InplaceApi<vec16Api, vec16_concat_inplace, vec16_mid_inplace>;
using Vec32Inplace = InplaceApi<vec32Api, vec32_concat_inplace, vec32_mid_inplace>;

// Reuses the records and helpers of VectorTest. Tests registered for that suite are not repeated
// here; only the InplaceTest ones run for these types.
template <class Api>
class InplaceTest : public VectorTest<Api> {};
using InplaceTypes = ::testing::Types<Vec16Inplace, Vec32Inplace>;
TYPED_TEST_SUITE(InplaceTest, InplaceTypes);

TYPED_TEST(InplaceTest, ConcatInplaceAppends)
{
    this->fill(this->dst, 3, 0);
    this->fill(this->a, 2, 100);
    // The first argument is appended to the second: 0, 1, 2 followed by 100, 101.
    EXPECT_EQ(TypeParam::concatInplace(&this->a, &this->dst), 1);
    auto want = this->expected(3, 0);
    for (auto x : this->expected(2, 100)) want.push_back(x);
    EXPECT_EQ(this->contents(this->dst), want);
    EXPECT_EQ(this->contents(this->a), this->expected(2, 100));

    // Empty source: nothing happens.
    TypeParam::free(&this->a);
    // Returns 0 because there is nothing to append, not because of an error, and the destination
    // stays as it was.
    EXPECT_EQ(TypeParam::concatInplace(&this->a, &this->dst), 0);
    EXPECT_EQ(this->contents(this->dst), want);

    // Empty destination: becomes a copy of the source.
    TypeParam::free(&this->dst);
    this->fill(this->a, 2, 7);
    EXPECT_EQ(TypeParam::concatInplace(&this->a, &this->dst), 1);
    EXPECT_EQ(this->contents(this->dst), this->expected(2, 7));
}

TYPED_TEST(InplaceTest, ConcatInplaceOfItselfDoubles)
{
    this->fill(this->a, 4, 0);
    // The vector grows from 4 to 8 elements while also being the source, so its elements must be
    // taken before the old block is released.
    EXPECT_EQ(TypeParam::concatInplace(&this->a, &this->a), 1);
    auto want = this->expected(4, 0);
    for (auto x : this->expected(4, 0)) want.push_back(x);
    EXPECT_EQ(this->contents(this->a), want);
}

TYPED_TEST(InplaceTest, MidInplace)
{
    // The in-place form logs the name _range, not _mid.
    const std::string error = std::string(TypeParam::name) + "_range(i1,i2): indicies are out of range\n";
    this->fill(this->a, 6, 0);
    // -1 is the last index here too, so 1 to 5 of six elements leaves five, starting with 1.
    EXPECT_EQ(TypeParam::midInplace(&this->a, 1, -1), 1);
    EXPECT_EQ(this->contents(this->a), this->expected(5, 1));

    {
        // The inner scope limits the capture to this one call. The vector now has 5 elements, so
        // an upper bound of 5 is one too far.
        LogCapture log;
        EXPECT_EQ(TypeParam::midInplace(&this->a, 2, 5), 0);
        EXPECT_EQ(this->contents(this->a), this->expected(5, 1));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].text, error);
        EXPECT_EQ(log.lines()[0].prio, 6);
    }

    // The lower bound is one above the upper, which is the empty range: the vector loses its block
    // and the call still returns 1.
    EXPECT_EQ(TypeParam::midInplace(&this->a, 3, 2), 1);
    EXPECT_EQ(this->a.data, nullptr);
    EXPECT_EQ(this->a.length, 0);
    EXPECT_EQ(TypeParam::midInplace(nullptr, 0, 0), 0);
    EXPECT_EQ(TypeParam::concatInplace(nullptr, &this->a), 0);
    EXPECT_EQ(TypeParam::concatInplace(&this->a, nullptr), 0);
}

// ---- vec16 only. ----

class Vec16Test : public VectorTest<vec16Api> {};

TEST_F(Vec16Test, SetLengthSaveDataKeepsTheFront)
{
    fill(a, 10, 0);
    // Shrinking keeps the first 4 of the 10 elements, where the plain set_length makes no such
    // check.
    EXPECT_EQ(vec16_set_length_save_data(&a, 4), 1);
    EXPECT_EQ(contents(a), expected(4, 0));

    EXPECT_EQ(vec16_set_length_save_data(&a, 10), 1);
    ASSERT_EQ(a.length, 10);
    // Only the 4 elements that survived the shrink are compared. The test sets no expectation for
    // the 6 added behind them, so a caller should write them before reading.
    EXPECT_EQ(std::vector<int16_t>(a.data, a.data + 4), expected(4, 0));

    int16_t *block = a.data;
    // An unchanged length keeps the block and returns 0, as with the plain set_length.
    EXPECT_EQ(vec16_set_length_save_data(&a, 10), 0);
    EXPECT_EQ(a.data, block);

    // A negative length counts as zero: the block is released and the result is 1.
    EXPECT_EQ(vec16_set_length_save_data(&a, -3), 1);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.length, 0);

    EXPECT_EQ(vec16_set_length_save_data(&a, 3), 1);  // from empty
    EXPECT_EQ(a.length, 3);
    EXPECT_EQ(vec16_set_length_save_data(nullptr, 3), 0);
}

// ---- Memory wrappers. ----

TEST(MemoryTest, Wrappers)
{
    // Negative sizes must be refused before being converted to an unsigned size, where -1 would
    // become the largest value.
    EXPECT_EQ(ox_allocate_memory(-1), nullptr);
    EXPECT_EQ(ox_allocate_memory(INT_MIN), nullptr);
    ox_free_memory(nullptr);

    auto *p = static_cast<uint8_t *>(ox_allocate_memory(8));
    ASSERT_NE(p, nullptr);
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Returns the destination, like memcpy.
    EXPECT_EQ(ox_copy_memory(p, src, 8), p);
    EXPECT_EQ(ox_compare_memory(p, src, 8), 0);
    // Byte 5 was 6, so p now compares greater than src, and less once the arguments are swapped.
    // Over the first 5 bytes the two are still equal.
    p[5] = 9;
    EXPECT_GT(ox_compare_memory(p, src, 8), 0);
    EXPECT_LT(ox_compare_memory(src, p, 8), 0);
    EXPECT_EQ(ox_compare_memory(p, src, 5), 0);
    // A missing block is never read.
    EXPECT_LT(ox_compare_memory(nullptr, src, 8), 0);
    // A null block sorts below a real one, and two null blocks are equal.
    EXPECT_GT(ox_compare_memory(src, nullptr, 8), 0);
    EXPECT_EQ(ox_compare_memory(nullptr, nullptr, 8), 0);

    // Lengths <= 0 do nothing.
    EXPECT_EQ(ox_copy_memory(p, src, -4), p);
    EXPECT_EQ(ox_zero_memory(p, -1), p);
    EXPECT_EQ(ox_zero_memory(p, 0), p);
    // Still 1, so neither of the two zeroing calls above touched the block.
    EXPECT_EQ(p[0], 1);
    // The blocks differ at byte 5, so the 0 shows that a negative length compares nothing.
    EXPECT_EQ(ox_compare_memory(p, src, -8), 0);

    EXPECT_EQ(ox_zero_memory(p, 8), p);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);

    // A block that could not be had (null) is neither written nor read.
    EXPECT_EQ(ox_copy_memory(nullptr, src, 8), nullptr);
    EXPECT_EQ(ox_copy_memory(p, nullptr, 8), p);
    EXPECT_EQ(ox_zero_memory(nullptr, 8), nullptr);
    // The block was zeroed just before, and the copy from null must have left it that way.
    EXPECT_EQ(p[0], 0);
    ox_free_memory(p);
}

}  // namespace
