// The onboarding codes against the published examples of the standard, their round trip and the
// parsers' errors.
#include <gtest/gtest.h>

#include <string>

#include "setup_payload/Base38Encode.h"
#include "setup_payload/ManualSetupPayloadGenerator.h"
#include "setup_payload/QRCodeSetupPayloadGenerator.h"
#include "setup_payload/QRCodeSetupPayloadParser.h"
#include "setup_payload/Verhoeff.h"

using namespace chip;

namespace {

// The defaults are the values behind the published codes, so a test names just what it varies. The
// discriminator is the long 12-bit one; the manual code later keeps its top four bits.
SetupPayload payload(uint16_t vendor, uint16_t product, RendezvousInformationFlag capability,
                     CommissioningFlow flow = CommissioningFlow::kStandard, uint16_t discriminator = 3840,
                     uint32_t passcode = 20202021) {
    SetupPayload p;
    p.vendorID = vendor;
    p.productID = product;
    p.commissioningFlow = flow;
    p.rendezvousInformation.SetValue(RendezvousInformationFlags(capability));
    p.discriminator.SetLongValue(discriminator);
    p.setUpPINCode = passcode;
    return p;
}

std::string qr(const SetupPayload& p) {
    char buffer[256];
    // The span carries the capacity in and the text length out, so the string is built from its
    // size and not from a terminator.
    MutableCharSpan span(buffer);
    CHIP_ERROR err = QRCodeSetupPayloadGenerator(p).payloadBase38Representation(span);
    EXPECT_EQ(err, CHIP_NO_ERROR);
    // A failed generation is recorded by the check above and yields an empty string, so the
    // caller's comparison fails too instead of reading an unset buffer.
    return err.IsSuccess() ? std::string(span.data(), span.size()) : std::string();
}

std::string manual(const PayloadContents& p) {
    // The longest manual code has 21 digits, so 32 characters leave room for it and a terminator.
    char buffer[32];
    MutableCharSpan span(buffer);
    CHIP_ERROR err = ManualSetupPayloadGenerator(p).payloadDecimalStringRepresentation(span);
    EXPECT_EQ(err, CHIP_NO_ERROR);
    return err.IsSuccess() ? std::string(span.data(), span.size()) : std::string();
}

// The examples published with the standard and its test devices: test vendor 0xFFF1,
// discriminator 3840, passcode 20202021.
TEST(OnboardingCodes, QrCodeMatchesThePublishedExamples) {
    EXPECT_EQ(qr(payload(0xFFF1, 0x8000, RendezvousInformationFlag::kBLE)), "MT:Y.K9042C00KA0648G00");
    EXPECT_EQ(qr(payload(0xFFF1, 0x8001, RendezvousInformationFlag::kOnNetwork)), "MT:-24J0AFN00KA0648G00");
}

TEST(OnboardingCodes, ManualCodeMatchesThePublishedExamples) {
    // The short discriminator of 3840 (0xF00) is 15. Its upper two bits give the first digit, 3.
    // Its lower two bits sit above the passcode's low 14 bits: 3 × 16384 + 549 = 49701. The
    // passcode's remaining bits give 1233, and the check digit 2 closes the code.
    EXPECT_EQ(manual(payload(0xFFF1, 0x8000, RendezvousInformationFlag::kOnNetwork)), "34970112332");
    // A custom flow adds vendor and product as five digits each. The first digit grows by 4 to 7
    // to announce them, and the check digit, now 4, covers the longer text.
    EXPECT_EQ(manual(payload(65521, 32769, RendezvousInformationFlag::kOnNetwork, CommissioningFlow::kCustom)),
              "749701123365521327694");
}

TEST(OnboardingCodes, QrCodeParsesBackToItsPayload) {
    // 1 and 99999998 are the ends of the permitted range, and 12345679 is the neighbour of a
    // forbidden passcode. The discriminators cover both ends, the lowest bit and the highest bit
    // of the 12-bit field, so a shifted or cut field shows up.
    for(uint32_t passcode : {1u, 20202021u, 99999998u, 12345679u}) {
        for(uint16_t discriminator : {0, 1, 0x800, 0xFFF}) {
            SetupPayload original =
                payload(0x1234, 0xABCD, RendezvousInformationFlag::kOnNetwork, CommissioningFlow::kUserActionRequired,
                        discriminator, passcode);
            std::string text = qr(original);
            // The fields have fixed widths, so the length does not depend on the values: three
            // characters of prefix and 19 for the packed bytes.
            ASSERT_EQ(text.size(), 22u);
            SetupPayload parsed;
            ASSERT_EQ(QRCodeSetupPayloadParser(CharSpan(text.data(), text.size())).populatePayload(parsed), CHIP_NO_ERROR)
                << text;
            EXPECT_TRUE(parsed == original) << text;
        }
    }
}

TEST(OnboardingCodes, ManualCodeParsesBackToTheShortDiscriminatorAndPasscode) {
    // 87654320 lies one below a forbidden passcode. The digits of 0xA5C differ, so taking the
    // wrong four bits for the short discriminator would be noticed.
    SetupPayload original = payload(0xFFF1, 0x8000, RendezvousInformationFlag::kOnNetwork, CommissioningFlow::kStandard,
                                    0xA5C, 87654320);
    std::string code = manual(original);
    ASSERT_EQ(code.size(), 11u);
    // Hyphens in the 4-3-4 grouping people read from a label must be skipped by the parser before
    // it counts the digits.
    std::string hyphenated = code.substr(0, 4) + "-" + code.substr(4, 3) + "-" + code.substr(7);
    SetupPayload parsed;
    ASSERT_EQ(ManualSetupPayloadParser(CharSpan(hyphenated.data(), hyphenated.size())).populatePayload(parsed),
              CHIP_NO_ERROR);
    EXPECT_EQ(parsed.setUpPINCode, 87654320u);
    // Eleven digits hold just the top four bits of the discriminator, 0xA of 0xA5C, so the parsed
    // payload cannot equal the original and is checked field by field.
    EXPECT_TRUE(parsed.discriminator.IsShortDiscriminator());
    EXPECT_EQ(parsed.discriminator.GetShortValue(), 0xA);
}

// Passcodes the standard forbids are refused by both generators.
TEST(OnboardingCodes, InvalidPasscodesAreRefused) {
    // Besides repeated digits and the two digit runs, the list has both values just outside the
    // range and 100000000. That one still fits into 27 bits, so the field width alone would not
    // stop it.
    for(uint32_t passcode : {0u, 11111111u, 22222222u, 99999999u, 12345678u, 87654321u, 100000000u}) {
        SetupPayload p = payload(0xFFF1, 0x8000, RendezvousInformationFlag::kOnNetwork, CommissioningFlow::kStandard,
                                 3840, passcode);
        // The buffer is large enough for both codes, so the error can come from the passcode and
        // not from the space. Each generator gets its own span at full capacity.
        char buffer[256];
        MutableCharSpan qr_span(buffer);
        EXPECT_EQ(QRCodeSetupPayloadGenerator(p).payloadBase38Representation(qr_span), CHIP_ERROR_INVALID_ARGUMENT)
            << passcode;
        MutableCharSpan manual_span(buffer);
        EXPECT_EQ(ManualSetupPayloadGenerator(p).payloadDecimalStringRepresentation(manual_span),
                  CHIP_ERROR_INVALID_ARGUMENT)
            << passcode;
    }
}

TEST(OnboardingCodes, GeneratorsReportBuffersThatAreTooSmall) {
    SetupPayload p = payload(0xFFF1, 0x8000, RendezvousInformationFlag::kOnNetwork);
    char buffer[22];  // the QR text needs 22 characters and its terminator
    MutableCharSpan qr_span(buffer);
    EXPECT_EQ(QRCodeSetupPayloadGenerator(p).payloadBase38Representation(qr_span), CHIP_ERROR_BUFFER_TOO_SMALL);
    // Eleven characters hold the digits but not the terminator, so the manual generator needs
    // twelve.
    MutableCharSpan manual_span(buffer, 11);
    EXPECT_EQ(ManualSetupPayloadGenerator(p).payloadDecimalStringRepresentation(manual_span), CHIP_ERROR_BUFFER_TOO_SMALL);
}

TEST(OnboardingCodes, ParsersRefuseDamagedCodes) {
    struct Case {
        const char* code;
        CHIP_ERROR expected;
    };
    // Dropping one character leaves a last group of three, a size no number of bytes produces.
    // Five dots are the largest five-character value, 38^5 - 1 = 79235167, which exceeds the
    // 16777215 that three bytes can hold.
    const Case qr_cases[] = {
        {"Y.K9042C00KA0648G00", CHIP_ERROR_INVALID_ARGUMENT},     // no prefix
        {"MT:Y.K9042C00KA0648G0", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"MT:Y.K9042C00KA0648G0a", CHIP_ERROR_INVALID_INTEGER_VALUE},  // not in the alphabet
        {"MT:.....C00KA0648G00", CHIP_ERROR_INVALID_INTEGER_VALUE},    // a chunk above 2^24
    };
    for(const Case& c : qr_cases) {
        SetupPayload parsed;
        // The string owns the characters the span points to, so it has to outlive the parser call.
        std::string text = c.code;
        EXPECT_EQ(QRCodeSetupPayloadParser(CharSpan(text.data(), text.size())).populatePayload(parsed), c.expected)
            << c.code;
    }
    // The swapped code exchanges the last digit with the check digit itself, 32 into 23. Length
    // and character errors have their own codes, so a caller can tell a typing slip from an
    // incomplete code.
    const Case manual_cases[] = {
        {"34970112333", CHIP_ERROR_INTEGRITY_CHECK_FAILED},  // wrong check digit
        {"34970112323", CHIP_ERROR_INTEGRITY_CHECK_FAILED},  // swapped neighbours
        {"3497011233", CHIP_ERROR_INVALID_STRING_LENGTH},
        {"3497011233x", CHIP_ERROR_INVALID_INTEGER_VALUE},
    };
    for(const Case& c : manual_cases) {
        SetupPayload parsed;
        std::string text = c.code;
        EXPECT_EQ(ManualSetupPayloadParser(CharSpan(text.data(), text.size())).populatePayload(parsed), c.expected)
            << c.code;
    }
}

TEST(OnboardingCodes, Base38ChunksAndErrors) {
    const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    char text[16];
    // Zero to five bytes cover the empty input and every remainder of the three-byte grouping. The
    // lengths are 0, 2, 4, 5, 7 and 9 characters.
    for(size_t n = 0; n <= sizeof(bytes); n++) {
        MutableCharSpan out(text);
        ASSERT_EQ(base38Encode(ByteSpan(bytes, n), out), CHIP_NO_ERROR);
        EXPECT_EQ(out.size(), base38EncodedLength(n));
        uint8_t back[8];
        // Like the text span, this one shrinks to the bytes written, so the comparison also checks
        // the decoded length.
        MutableByteSpan decoded(back);
        ASSERT_EQ(base38Decode(CharSpan(out.data(), out.size()), decoded), CHIP_NO_ERROR);
        EXPECT_TRUE(decoded.data_equal(ByteSpan(bytes, n))) << n;
    }
    // Eleven bytes are three full groups of five characters and a rest of two bytes in four: 15 +
    // 4 = 19.
    EXPECT_EQ(base38EncodedLength(11), 19u);
    uint8_t back[8];
    MutableByteSpan decoded(back);
    EXPECT_EQ(base38Decode(CharSpan("ABC", 3), decoded), CHIP_ERROR_INVALID_STRING_LENGTH);
}

TEST(OnboardingCodes, VerhoeffFindsEverySingleDigitErrorAndAdjacentSwap) {
    const std::string digits = "3497011233";
    char check = Verhoeff10::ComputeCheckChar(digits.data(), digits.size());
    // The same ten digits and check digit as in the published short manual code, which ties the
    // algorithm to a known answer before the errors are tried.
    ASSERT_EQ(check, '2');
    std::string code = digits + check;
    // The loop includes the check digit's own position: 11 places with nine wrong digits each give
    // 99 altered codes.
    for(size_t i = 0; i < code.size(); i++) {
        for(char d = '0'; d <= '9'; d++) {
            if(d == code[i]) {
                continue;
            }
            std::string changed = code;
            changed[i] = d;
            EXPECT_FALSE(Verhoeff10::ValidateCheckChar(changed.data(), changed.size())) << changed;
        }
        // Swapping two equal digits, such as the 11 and 33 here, leaves a valid code, so such
        // pairs are left out. Eight swaps remain.
        if(i + 1 < code.size() && code[i] != code[i + 1]) {
            std::string swapped = code;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_FALSE(Verhoeff10::ValidateCheckChar(swapped.data(), swapped.size())) << swapped;
        }
    }
}

}  // namespace
