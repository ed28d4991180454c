// Matter TLV against the encoding examples of the standard, and the reader's and writer's errors.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "lib/core/TLV.h"

using namespace chip;
using namespace chip::TLV;

namespace {

using Bytes = std::vector<uint8_t>;

// A space is skipped and anything else is read as a pair of hex digits, so "00 2a" becomes the two
// bytes 0x00 and 0x2a. The text has to consist of whole pairs, because the pointer moves on by two
// characters after each one.
Bytes hex(const char* text) {
    Bytes out;
    for(const char* p = text; *p;) {
        if(*p == ' ') {
            p++;
            continue;
        }
        unsigned value;
        sscanf(p, "%2x", &value);
        out.push_back(static_cast<uint8_t>(value));
        p += 2;
    }
    return out;
}

// Hands `body` a writer over a fresh buffer and returns just the bytes it wrote. Finalize reports
// an error while a container is open, so a body has to close whatever it starts. The default
// capacity is ample for the table below, whose longest encoding is 24 bytes.
template <typename F>
Bytes write(F body, size_t capacity = 256) {
    Bytes buffer(capacity);
    TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    body(writer);
    EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
    buffer.resize(writer.GetLengthWritten());
    return buffer;
}

// On the wire this becomes f1 ff ed de 01 00: vendor, profile and tag number, each little-endian.
// The number 1 fits 16 bits and so takes two bytes; the example with 0xAA55FEED needs the
// four-byte form and a different control byte.
constexpr Tag kFullyQualified1 = ProfileTag(0xFFF1, 0xDEED, 1);

// One row of the table: the expected bytes as hex text and the calls that should yield them. `put`
// is a plain function pointer, so the lambdas in the table can't capture anything, and each one
// checks the result of its own calls.
struct Example {
    const char* name;
    const char* encoding;
    void (*put)(TLVWriter&);
};

// The standard's examples, each written and compared byte for byte.
const Example kExamples[] = {
    {"false", "08", [](TLVWriter& w) { EXPECT_EQ(w.PutBoolean(AnonymousTag(), false), CHIP_NO_ERROR); }},
    {"true", "09", [](TLVWriter& w) { EXPECT_EQ(w.PutBoolean(AnonymousTag(), true), CHIP_NO_ERROR); }},
    {"42", "00 2a", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), int8_t(42)), CHIP_NO_ERROR); }},
    {"-17", "00 ef", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), int8_t(-17)), CHIP_NO_ERROR); }},
    {"42U", "04 2a", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), uint8_t(42)), CHIP_NO_ERROR); }},
    {"422", "01 a6 01", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), int16_t(422)), CHIP_NO_ERROR); }},
    {"-170000", "02 f0 67 fd ff", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), int32_t(-170000)), CHIP_NO_ERROR); }},
    {"40000000000", "03 00 90 2f 50 09 00 00 00",
     [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), int64_t(40000000000)), CHIP_NO_ERROR); }},
    {"Hello!", "0c 06 48 65 6c 6c 6f 21", [](TLVWriter& w) { EXPECT_EQ(w.PutString(AnonymousTag(), "Hello!"), CHIP_NO_ERROR); }},
    {"Tschüs", "0c 07 54 73 63 68 c3 bc 73",
     [](TLVWriter& w) { EXPECT_EQ(w.PutString(AnonymousTag(), "Tsch\xc3\xbcs"), CHIP_NO_ERROR); }},
    {"octets", "10 05 00 01 02 03 04",
     [](TLVWriter& w) {
         const uint8_t octets[] = {0, 1, 2, 3, 4};
         EXPECT_EQ(w.PutBytes(AnonymousTag(), octets, sizeof(octets)), CHIP_NO_ERROR);
     }},
    {"null", "14", [](TLVWriter& w) { EXPECT_EQ(w.PutNull(AnonymousTag()), CHIP_NO_ERROR); }},
    {"0.0f", "0a 00 00 00 00", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), 0.0f), CHIP_NO_ERROR); }},
    {"1/3f", "0a ab aa aa 3e", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), 1.0f / 3.0f), CHIP_NO_ERROR); }},
    {"17.9f", "0a 33 33 8f 41", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), 17.9f), CHIP_NO_ERROR); }},
    {"1/3", "0b 55 55 55 55 55 55 d5 3f", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), 1.0 / 3.0), CHIP_NO_ERROR); }},
    {"17.9", "0b 66 66 66 66 66 e6 31 40", [](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), 17.9), CHIP_NO_ERROR); }},
    {"{}", "15 18",
     [](TLVWriter& w) {
         // StartContainer stores the type of the surrounding container here, and EndContainer
         // needs it back to resume that context. Even with no members the structure takes two
         // bytes, 15 to open and 18 to close.
         TLVType outer;
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
    {"{0 = 42, 1 = -17}", "15 20 00 2a 20 01 ef 18",
     [](TLVWriter& w) {
         TLVType outer;
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
         // A context tag adds one byte between control byte and value: 20 00 2a is a signed
         // one-byte integer, tag 0, value 42. For the next member, -17 is ef in two's complement.
         EXPECT_EQ(w.Put(ContextTag(0), int8_t(42)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(ContextTag(1), int8_t(-17)), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
    {"[0, 1, 2, 3, 4]", "16 00 00 00 01 00 02 00 03 00 04 18",
     [](TLVWriter& w) {
         TLVType outer;
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Array, outer), CHIP_NO_ERROR);
         // The counter is an int8_t so that each element is written as a signed integer, control
         // byte 00. With an unsigned counter the same values would come out under control byte 04.
         for(int8_t i = 0; i < 5; i++) {
             EXPECT_EQ(w.Put(AnonymousTag(), i), CHIP_NO_ERROR);
         }
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
    {"[[1, 0 = 42, 2, 3, 0 = -17]]", "17 00 01 20 00 2a 00 02 00 03 20 00 ef 18",
     [](TLVWriter& w) {
         TLVType outer;
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_List, outer), CHIP_NO_ERROR);
         // A list, unlike a structure or an array, takes anonymous and tagged members side by
         // side, and the same tag may occur twice, as tag 0 does here with 42 and -17. The order
         // of the calls is the order of the bytes.
         EXPECT_EQ(w.Put(AnonymousTag(), int8_t(1)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(ContextTag(0), int8_t(42)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(AnonymousTag(), int8_t(2)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(AnonymousTag(), int8_t(3)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(ContextTag(0), int8_t(-17)), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
    {"[42, -170000, {}, 17.9, \"Hello!\"]", "16 00 2a 02 f0 67 fd ff 15 18 0a 33 33 8f 41 0c 06 48 65 6c 6c 6f 21 18",
     [](TLVWriter& w) {
         // Each open container needs its own saved type. `inner` brings the writer back to the
         // array once the empty structure is closed, so that the anonymous members after it are
         // judged by the array's rules; `outer` then brings it back to the top level.
         TLVType outer, inner;
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Array, outer), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(AnonymousTag(), int8_t(42)), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(AnonymousTag(), int32_t(-170000)), CHIP_NO_ERROR);
         EXPECT_EQ(w.StartContainer(AnonymousTag(), kTLVType_Structure, inner), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(inner), CHIP_NO_ERROR);
         EXPECT_EQ(w.Put(AnonymousTag(), 17.9f), CHIP_NO_ERROR);
         EXPECT_EQ(w.PutString(AnonymousTag(), "Hello!"), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
    {"common profile tag 1", "44 01 00 2a", [](TLVWriter& w) { EXPECT_EQ(w.Put(CommonTag(1), uint8_t(42)), CHIP_NO_ERROR); }},
    {"common profile tag 100000", "64 a0 86 01 00 2a",
     [](TLVWriter& w) { EXPECT_EQ(w.Put(CommonTag(100000), uint8_t(42)), CHIP_NO_ERROR); }},
    {"fully qualified 2-octet tag", "c4 f1 ff ed de 01 00 2a",
     [](TLVWriter& w) { EXPECT_EQ(w.Put(kFullyQualified1, uint8_t(42)), CHIP_NO_ERROR); }},
    {"fully qualified 4-octet tag", "e4 f1 ff ed de ed fe 55 aa 2a",
     [](TLVWriter& w) { EXPECT_EQ(w.Put(ProfileTag(0xFFF1, 0xDEED, 0xAA55FEED), uint8_t(42)), CHIP_NO_ERROR); }},
    {"structure under a fully qualified tag", "d5 f1 ff ed de 01 00 24 01 2a 18",
     [](TLVWriter& w) {
         TLVType outer;
         EXPECT_EQ(w.StartContainer(kFullyQualified1, kTLVType_Structure, outer), CHIP_NO_ERROR);
         // Only the structure itself carries the long tag (d5 f1 ff ed de 01 00). Its member uses
         // a context tag, which costs a single byte: 24 01 2a.
         EXPECT_EQ(w.Put(ContextTag(1), uint8_t(42)), CHIP_NO_ERROR);
         EXPECT_EQ(w.EndContainer(outer), CHIP_NO_ERROR);
     }},
};

// The comparison covers the whole encoding, so a wrong control byte, integer width, length or end
// marker shows up. A mismatch doesn't stop the loop, and the row's name in the message tells which
// example failed.
TEST(Tlv, WriterProducesTheStandardsExamples) {
    for(const Example& example : kExamples) {
        EXPECT_EQ(write(example.put), hex(example.encoding)) << example.name;
    }
}

// Reading an example element by element and writing each back (a copy) reproduces it.
TEST(Tlv, ReaderWalksTheExamplesAndCopyElementReproducesThem) {
    for(const Example& example : kExamples) {
        Bytes encoding = hex(example.encoding);
        TLVReader reader;
        reader.Init(encoding.data(), encoding.size());
        // After Init the reader stands before the first element, and CopyElement works on the
        // current one, so Next has to come first.
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR) << example.name;
        // This lambda captures the reader and the example, which is why write() takes its body as
        // a template parameter and not as a function pointer.
        Bytes copy = write([&](TLVWriter& w) { EXPECT_EQ(w.CopyElement(reader), CHIP_NO_ERROR) << example.name; });
        EXPECT_EQ(copy, encoding) << example.name;
        // Each example is a single top-level element. For a container the copy has to take in the
        // members and the end marker as well, or this call would find something other than the
        // end.
        EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV) << example.name;
    }
}

// Walks the mixed array from the table, [42, -170000, {}, 17.9, "Hello!"], and tries matching and
// mismatching getters on the way. The variables are filled in step with the position, so the order
// of the calls is the order of the bytes.
TEST(Tlv, ReaderDecodesValuesAndContainers) {
    Bytes data = hex("16 00 2a 02 f0 67 fd ff 15 18 0a 33 33 8f 41 0c 06 48 65 6c 6c 6f 21 18");
    TLVReader reader;
    reader.Init(data.data(), data.size());
    ASSERT_EQ(reader.Next(kTLVType_Array, AnonymousTag()), CHIP_NO_ERROR);
    TLVType outer;
    // Members can be reached only after entering. A plain Next here would step over the whole
    // array.
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    int8_t small;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Get(small), CHIP_NO_ERROR);
    EXPECT_EQ(small, 42);
    int32_t wide;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    // A refused Get leaves the reader where it is, which the test relies on: the same element is
    // read again right after, with a type that is wide enough.
    EXPECT_EQ(reader.Get(small), CHIP_ERROR_INVALID_INTEGER_VALUE) << "-170000 does not fit 8 bits";
    EXPECT_EQ(reader.Get(wide), CHIP_NO_ERROR);
    EXPECT_EQ(wide, -170000);
    uint32_t unsignedValue;
    EXPECT_EQ(reader.Get(unsignedValue), CHIP_ERROR_WRONG_TLV_TYPE) << "a signed element is not read as unsigned";
    // The reader stops on the empty structure, and the next call to Next passes over its end
    // marker and lands on 17.9.
    ASSERT_EQ(reader.Next(kTLVType_Structure, AnonymousTag()), CHIP_NO_ERROR);  // skipped, not entered
    float f;
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Get(f), CHIP_NO_ERROR);
    EXPECT_FLOAT_EQ(f, 17.9f);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    CharSpan text;
    EXPECT_EQ(reader.Get(text), CHIP_NO_ERROR);
    EXPECT_EQ(std::string(text.data(), text.size()), "Hello!");
    // "Hello!" has six characters and GetString also needs room for the terminating zero, so seven
    // bytes would be the least that works. The CharSpan above needs no such room because it
    // carries its own length.
    char small_buffer[6];
    EXPECT_EQ(reader.GetString(small_buffer, sizeof(small_buffer)), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV) << "the end stays the end";
    // Restores the top-level context saved by EnterContainer. The array was the only element
    // there, so Next reports the end once more, this time the end of the data and not of the
    // array.
    ASSERT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Next(), CHIP_END_OF_TLV);
    // The array's end marker counts as read too, so the length comes to all 24 bytes.
    EXPECT_EQ(reader.GetLengthRead(), data.size());
}

// The data is a structure {1 = 42, 2 = [1, 2], 3 = "hi"} followed by 7 under the common profile
// tag 4. The test leaves both containers before reaching their ends and checks that the reader
// still lands on the right element.
TEST(Tlv, ExitContainerSkipsWhatWasNotRead) {
    Bytes data = hex("15 24 01 2a 36 02 04 01 04 02 18 2c 03 02 68 69 18 44 04 00 07");
    TLVReader reader;
    reader.Init(data.data(), data.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    TLVType outer;
    ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(ContextTag(1)), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(kTLVType_Array, ContextTag(2)), CHIP_NO_ERROR);
    // OpenContainer gives the members to a second reader. The first one goes on only after
    // CloseContainer has been handed that reader back, since it holds the position inside the
    // array.
    TLVReader inner;
    ASSERT_EQ(reader.OpenContainer(inner), CHIP_NO_ERROR);
    ASSERT_EQ(inner.Next(), CHIP_NO_ERROR);
    // Only the first of the two array members was visited. Closing has to skip 04 02 and the end
    // marker 18, otherwise the search for tag 3 below would start inside the array.
    ASSERT_EQ(reader.CloseContainer(inner), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(kTLVType_UTF8String, ContextTag(3)), CHIP_NO_ERROR);
    // Called while the reader stands on the string, with neither its text nor the structure's end
    // marker consumed. Both have to be skipped to reach the element after the structure.
    EXPECT_EQ(reader.ExitContainer(outer), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(CommonTag(4)), CHIP_NO_ERROR);
    uint8_t value;
    EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
    EXPECT_EQ(value, 7);
}

// Malformed input is an error, never a read outside the buffer (run under AddressSanitizer).
TEST(Tlv, MalformedInputIsRefused) {
    // One malformed input with the error that it must produce. Both tables below use it, but they
    // expect the error at different depths.
    struct Case {
        const char* name;
        const char* encoding;
        CHIP_ERROR expected;
    };
    const Case cases[] = {
        {"truncated integer", "01 a6", CHIP_ERROR_TLV_UNDERRUN},
        {"string longer than the buffer", "0c 06 48 65", CHIP_ERROR_TLV_UNDERRUN},
        {"truncated tag", "c4 f1 ff", CHIP_ERROR_TLV_UNDERRUN},
        {"element type 0x19", "19", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"end of container at the top level", "18", CHIP_ERROR_INVALID_TLV_ELEMENT},
        {"context tag at the top level", "24 01 2a", CHIP_ERROR_INVALID_TLV_TAG},
        {"implicit profile tag without a profile", "84 01 00 2a", CHIP_ERROR_UNKNOWN_IMPLICIT_TLV_TAG},
    };
    // Here the very first Next has to fail, because the fault lies in the first element's control
    // byte, tag or length. The expected codes tell apart data that ends too early from data that
    // can't be valid at any length.
    for(const Case& c : cases) {
        Bytes data = hex(c.encoding);
        TLVReader reader;
        reader.Init(data.data(), data.size());
        EXPECT_EQ(reader.Next(), c.expected) << c.name;
    }
    // Inside containers: an anonymous member of a structure, a tagged member of an array, a
    // structure that never ends.
    const Case inner[] = {
        {"anonymous structure member", "15 04 2a 18", CHIP_ERROR_INVALID_TLV_TAG},
        {"tagged array member", "16 24 01 2a 18", CHIP_ERROR_INVALID_TLV_TAG},
        {"unterminated structure", "15 24 01 2a", CHIP_ERROR_TLV_UNDERRUN},
    };
    for(const Case& c : inner) {
        Bytes data = hex(c.encoding);
        TLVReader reader;
        reader.Init(data.data(), data.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR) << c.name;
        TLVType outer;
        ASSERT_EQ(reader.EnterContainer(outer), CHIP_NO_ERROR) << c.name;
        // The error may come with the first member or the second. A wrong tag is refused at once,
        // while the unterminated structure first yields 1 = 42 and fails only when the reader
        // looks for what follows.
        CHIP_ERROR err = reader.Next();
        if(err.IsSuccess()) {
            err = reader.Next();
        }
        EXPECT_EQ(err, c.expected) << c.name;
    }
    // The same unterminated bytes again, but this time the structure isn't entered. Next has to
    // search for its end marker in order to skip it, and runs out of data.
    Bytes unterminated = hex("15 24 01 2a");
    TLVReader reader;
    reader.Init(unterminated.data(), unterminated.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    EXPECT_EQ(reader.Next(), CHIP_ERROR_TLV_UNDERRUN) << "skipping an unterminated container";
}

// Skipping deeply nested containers takes no stack per level: nesting depth is the sender's choice.
TEST(Tlv, DeepNestingIsSkippedWithoutRecursion) {
    // The input is 200000 array starts (16), as many end markers (18), then the integer 7 as 04
    // 07. A reader that called itself for each level would need 200000 nested calls to get across.
    const size_t depth = 200000;
    Bytes data(depth, 0x16);
    data.insert(data.end(), depth, 0x18);
    data.push_back(0x04);
    data.push_back(0x07);
    TLVReader reader;
    reader.Init(data.data(), data.size());
    // The first Next stops on the outermost array. The second one skips that array with everything
    // in it and must land on the 7 behind the last end marker.
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    uint8_t value;
    EXPECT_EQ(reader.Get(value), CHIP_NO_ERROR);
    EXPECT_EQ(value, 7);
}

// One writer is used throughout, so the test also shows that a refused call doesn't spoil the
// writer: later calls work on from the state before the error.
TEST(Tlv, WriterErrors) {
    uint8_t buffer[4];
    TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    EXPECT_EQ(writer.Put(ContextTag(1), uint8_t(1)), CHIP_ERROR_INVALID_TLV_TAG) << "context tag at the top level";
    // The string would take eight bytes, a control byte, a length byte and six characters, and the
    // buffer has four.
    EXPECT_EQ(writer.PutString(AnonymousTag(), "Hello!"), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(writer.GetLengthWritten(), 0u) << "a failed write leaves nothing behind";
    TLVType outer;
    ASSERT_EQ(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.Put(AnonymousTag(), uint8_t(1)), CHIP_ERROR_INVALID_TLV_TAG) << "anonymous structure member";
    // The refused member left the structure open, and Finalize reports that without closing it.
    // The EndContainer that follows therefore still succeeds, and only the second one has nothing
    // to act on.
    EXPECT_EQ(writer.Finalize(), CHIP_ERROR_TLV_CONTAINER_OPEN);
    ASSERT_EQ(writer.EndContainer(outer), CHIP_NO_ERROR);
    EXPECT_EQ(writer.EndContainer(outer), CHIP_ERROR_INCORRECT_STATE) << "nothing left to close";
    EXPECT_EQ(writer.Finalize(), CHIP_NO_ERROR);
}

// The writer chooses the width by value and not by C++ type: each value is passed as uint64_t, yet
// 255 takes two bytes in all, a control byte and one value byte.
TEST(Tlv, IntegersTakeTheirSmallestWidthAndReadBackInAnyWideEnoughType) {
    struct Case {
        uint64_t value;
        size_t encoded;
    };
    // The values sit on both sides of each width limit. There is no three-byte width, so 65536
    // goes straight to four value bytes and five in total, and 0x100000000 to eight and nine.
    for(Case c : {Case{0, 2}, Case{255, 2}, Case{256, 3}, Case{65535, 3}, Case{65536, 5}, Case{0xFFFFFFFFull, 5},
                  Case{0x100000000ull, 9}}) {
        Bytes data = write([&](TLVWriter& w) { EXPECT_EQ(w.Put(AnonymousTag(), c.value), CHIP_NO_ERROR); });
        EXPECT_EQ(data.size(), c.encoded) << c.value;
        TLVReader reader;
        reader.Init(data.data(), data.size());
        ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
        uint64_t wide;
        EXPECT_EQ(reader.Get(wide), CHIP_NO_ERROR);
        EXPECT_EQ(wide, c.value);
        uint16_t narrow;
        // Reading back checks the value and not the encoded width: 65535 still fits 16 bits, while
        // 65536 is refused instead of being cut to 0.
        EXPECT_EQ(reader.Get(narrow), c.value <= 0xFFFF ? CHIP_NO_ERROR : CHIP_ERROR_INVALID_INTEGER_VALUE) << c.value;
    }
}

// The length is passed to PutString explicitly, so the zero byte goes in as part of the string.
// Reading it as text is refused, since code treating it as a C string would see just "a"; the same
// element read as bytes gives all three.
TEST(Tlv, CharSpanRefusesAnEmbeddedNul) {
    const char text[] = {'a', '\0', 'b'};
    Bytes data = write([&](TLVWriter& w) { EXPECT_EQ(w.PutString(AnonymousTag(), text, sizeof(text)), CHIP_NO_ERROR); });
    TLVReader reader;
    reader.Init(data.data(), data.size());
    ASSERT_EQ(reader.Next(), CHIP_NO_ERROR);
    CharSpan span;
    EXPECT_EQ(reader.Get(span), CHIP_ERROR_INVALID_TLV_CHAR_STRING);
    ByteSpan bytes;
    EXPECT_EQ(reader.Get(bytes), CHIP_NO_ERROR);
    EXPECT_EQ(bytes.size(), 3u);
}

}  // namespace
