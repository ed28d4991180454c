// The message layer's parts: the two headers against hand-assembled bytes, secured messages
// against OpenSSL's AES-128-CCM with the nonce built from its definition, the peer counter
// windows, and the reliable messaging back-off and retransmission table.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <functional>

#include "messaging/ReliableMessageProtocol.h"
#include "tests/matter_stack/stack_fixture.h"
#include "tests/support/fw_test.h"
#include "transport/MessageCounter.h"
#include "transport/SecureMessageCodec.h"
#include "transport/raw/MessageHeader.h"

using namespace chip;
using namespace std::chrono_literals;

namespace {

// Every call brings the crypto up first, so a body may create keys or draw random bytes at once. A
// crash inside the body becomes an ordinary test failure with the captured log. The assertion
// returns from this helper, not from the test that called it.
void run(const std::function<void()>& body) {
    FwTestResult result = fw_test_run([&] {
        stack_test_crypto_up();
        body();
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

TEST(MatterMessageHeader, PacketHeaderFieldsSitWhereTheFormatPutsThem) {
    // Flags 0x05: version 0, source node id present, 64-bit destination node id; session 0x1234;
    // security flags 0x00; counter 0x0A0B0C0D; source and destination node ids.
    Bytes wire = unhex("05341200" "0d0c0b0a" "0807060504030201" "1112131415161718");
    // Multi-byte fields are little-endian on the wire: the source bytes 08 07 .. 01 read as
    // 0x0102030405060708. The length is 8 fixed bytes plus two 8-byte node ids, 24 in all.
    PacketHeader header;
    size_t length = 0;
    ASSERT_EQ(header.Decode(wire.data(), wire.size(), &length), CHIP_NO_ERROR);
    EXPECT_EQ(length, wire.size());
    EXPECT_EQ(header.sessionId, 0x1234);
    EXPECT_EQ(header.messageCounter, 0x0A0B0C0Du);
    ASSERT_TRUE(header.sourceNodeId.HasValue());
    EXPECT_EQ(header.sourceNodeId.Value(), 0x0102030405060708ull);
    ASSERT_TRUE(header.destinationNodeId.HasValue());
    EXPECT_EQ(header.destinationNodeId.Value(), 0x1817161514131211ull);
    EXPECT_FALSE(header.IsUnsecured());

    // Encoding the decoded header must give back the same 24 bytes, which pins the writer to the
    // same layout as the reader.
    uint8_t out[PacketHeader::kMaxLength];
    size_t written = 0;
    ASSERT_EQ(header.Encode(out, sizeof(out), &written), CHIP_NO_ERROR);
    EXPECT_EQ(tohex(out, written), tohex(wire));
    EXPECT_EQ(header.EncodeSizeBytes(), wire.size());
    // One byte less than the header needs, 23 for 24, must be an error and not a shortened header.
    EXPECT_EQ(header.Encode(out, wire.size() - 1, &written), CHIP_ERROR_BUFFER_TOO_SMALL);

    // A group destination, and message extensions that are skipped.
    Bytes group = unhex("0200002101000000" "3412" "0300aabbcc" "ff");
    // Flags 0x02 announce a 16-bit group id. Security flags 0x21 combine session type 1 with the
    // extensions bit 0x20. The extension block is a little-endian length of 3 and its three bytes,
    // so the header takes 8 + 2 + 5 = 15 of the 16 bytes and the closing ff is left as payload.
    ASSERT_EQ(header.Decode(group.data(), group.size(), &length), CHIP_NO_ERROR);
    EXPECT_EQ(length, group.size() - 1);
    EXPECT_EQ(header.GetSessionType(), SessionType::kGroup);
    ASSERT_TRUE(header.destinationGroupId.HasValue());
    EXPECT_EQ(header.destinationGroupId.Value(), 0x1234);
    // The same object held a source node id from the first decode, so this also shows that
    // decoding clears optional fields the new header lacks.
    EXPECT_FALSE(header.sourceNodeId.HasValue());
}

TEST(MatterMessageHeader, RefusesHeadersThatDoNotFitOrAreNotOurs) {
    // The fixed part is 8 bytes, hence the seven-byte case. The version sits in the high half of
    // the first byte, so 0x10 is version 1. Flag 0x04 promises an 8-byte source id where four
    // bytes follow, and the last case declares five extension bytes and brings two. Length errors
    // and unsupported formats have different codes, which the table keeps apart.
    struct Case {
        const char* hex;
        CHIP_ERROR error;
    } cases[] = {
        {"00000000000000", CHIP_ERROR_INVALID_MESSAGE_LENGTH},           // seven bytes
        {"10000000" "01000000", CHIP_ERROR_INVALID_MESSAGE_TYPE},        // version 1
        {"03000000" "01000000", CHIP_ERROR_INVALID_MESSAGE_TYPE},        // destination size 3
        {"00000003" "01000000", CHIP_ERROR_INVALID_MESSAGE_TYPE},        // session type 3
        {"04000000" "01000000" "01020304", CHIP_ERROR_INVALID_MESSAGE_LENGTH},  // short source id
        {"00000020" "01000000" "0500aabb", CHIP_ERROR_INVALID_MESSAGE_LENGTH},  // extensions overrun
    };
    for(const Case& c : cases) {
        Bytes wire = unhex(c.hex);
        // A fresh header for each case keeps fields of an earlier decode out of the result.
        PacketHeader header;
        size_t length = 0;
        EXPECT_EQ(header.Decode(wire.data(), wire.size(), &length), c.error) << c.hex;
    }
}

TEST(MatterMessageHeader, PayloadHeaderWithAckVendorAndSecuredExtensions) {
    // Initiator + ack + needs-ack + vendor; opcode 0x20; exchange 0xBEEF; vendor 0xFFF1; protocol
    // 0x0001; acknowledged counter 0x11223344.
    Bytes wire = unhex("17" "20" "efbe" "f1ff" "0100" "44332211");
    // Flags 0x17 are the bits 0x01 initiator, 0x02 ack, 0x04 needs-ack and 0x10 vendor. The two
    // optional fields lengthen the header from 6 bytes to 6 + 2 + 4 = 12.
    PayloadHeader header;
    size_t length = 0;
    ASSERT_EQ(header.Decode(wire.data(), wire.size(), &length), CHIP_NO_ERROR);
    EXPECT_EQ(length, wire.size());
    EXPECT_TRUE(header.IsInitiator());
    EXPECT_TRUE(header.NeedsAck());
    EXPECT_EQ(header.exchangeId, 0xBEEF);
    EXPECT_EQ(header.vendorId, 0xFFF1);
    EXPECT_EQ(header.protocolId, 0x0001);
    ASSERT_TRUE(header.ackMessageCounter.HasValue());
    EXPECT_EQ(header.ackMessageCounter.Value(), 0x11223344u);
    uint8_t out[16];
    size_t written = 0;
    // The round trip also checks that the flag byte is rebuilt from the fields, since a missing
    // bit would change the first byte of the hex text.
    ASSERT_EQ(header.Encode(out, sizeof(out), &written), CHIP_NO_ERROR);
    EXPECT_EQ(tohex(out, written), tohex(wire));
    EXPECT_EQ(header.EncodeSizeBytes(), wire.size());

    // Secured extensions are skipped; cut short, the header is refused.
    Bytes extended = unhex("08" "40" "0100" "0000" "0200abcd" "99");
    // Flag 0x08 announces the extensions. The header is 6 fixed bytes, a 2-byte length and 2
    // extension bytes, so 10 of the 11 bytes are consumed and 0x99 remains as payload.
    ASSERT_EQ(header.Decode(extended.data(), extended.size(), &length), CHIP_NO_ERROR);
    EXPECT_EQ(length, extended.size() - 1);
    EXPECT_TRUE(header.HasMessageType(Protocols::Id::kSecureChannel, 0x40));
    // Seven bytes end in the middle of the extension length field: six fixed bytes and one of its
    // two.
    EXPECT_EQ(header.Decode(extended.data(), 7, &length), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
    // Nine bytes stop inside the acknowledged counter: eight bytes reach the end of the protocol
    // id, and one of the counter's four follows.
    EXPECT_EQ(header.Decode(wire.data(), 9, &length), CHIP_ERROR_INVALID_MESSAGE_LENGTH);
}

// OpenSSL's AES-128-CCM with a 13-byte nonce and a 16-byte tag.
Bytes openssl_ccm(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain, Bytes* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size());
    int len = 0;
    tag->assign(16, 0);
    // OpenSSL's CCM mode depends on this order. Nonce and tag lengths are set before the key and
    // nonce, and the plaintext length is declared, with null buffers, before the additional data,
    // because CCM mixes all these lengths into its first block. The tag can be read once the
    // plaintext has been processed. The && chain stops at the first step that fails.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 16, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, int(plain.size())) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, 16, tag->data()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // An empty result stands for failure, so a caller has to pass a non-empty plaintext to tell
    // the two apart.
    return ok ? out : Bytes();
}

TEST(MatterSecureMessage, EncryptsAsCcmWithTheNonceOfFlagsCounterAndSourceNode) {
    run([] {
        // The raw key bytes stay at hand because the reference computation needs them, while the
        // codec takes a key handle made by the keystore.
        Bytes keyBytes = unhex("5eded244e5532b3cdc23409dbad052d2");
        Crypto::Aes128KeyHandle key;
        Crypto::RawKeySessionKeystore keystore;
        Crypto::Aes128KeyByteArray raw;
        memcpy(raw, keyBytes.data(), 16);
        ASSERT_EQ(keystore.CreateKey(raw, key), CHIP_NO_ERROR);

        // This header carries no source node id and encodes to the 8 fixed bytes. The sender's id
        // still enters the nonce, so both ends must know it from elsewhere.
        PacketHeader header;
        header.sessionId = 0x0BB8;
        header.messageCounter = 0x12345678;
        const NodeId source = 0x1122334455667788ull;
        uint8_t message[128] = {};
        size_t headerLength = 0;
        ASSERT_EQ(header.Encode(message, sizeof(message), &headerLength), CHIP_NO_ERROR);
        Bytes plain = unhex("050801bbaa0000" "1518");
        // The payload goes directly behind the header because the codec encrypts in place and
        // appends the tag, leaving the rest of the 128 bytes as room.
        memcpy(message + headerLength, plain.data(), plain.size());

        uint8_t nonce[SecureMessageCodec::kNonceLength];
        SecureMessageCodec::BuildNonce(nonce, header.securityFlags, header.messageCounter, source);
        // One byte of security flags, the counter in four little-endian bytes and the node id in
        // eight make up the 13-byte nonce: 0x12345678 appears as 78 56 34 12.
        EXPECT_EQ(tohex(nonce, sizeof(nonce)), "00" "78563412" "8877665544332211");

        size_t total = 0;
        ASSERT_EQ(SecureMessageCodec::Encrypt(key, header, source, message, headerLength, plain.size(), sizeof(message),
                                              &total),
                  CHIP_NO_ERROR);
        // 8 header bytes, 9 of payload and a 16-byte tag give 33.
        ASSERT_EQ(total, headerLength + plain.size() + 16);
        Bytes tag;
        // The header bytes are the additional data: they travel in clear but are covered by the
        // tag. The reference gets the separate plaintext copy, since the one in the message buffer
        // is now ciphertext.
        Bytes expected = openssl_ccm(keyBytes, Bytes(nonce, nonce + 13), Bytes(message, message + headerLength), plain, &tag);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(tohex(message + headerLength, plain.size()), tohex(expected));
        EXPECT_EQ(tohex(message + headerLength + plain.size(), 16), tohex(tag));

        // Decrypts back; the wrong sender, a changed header byte or a cut tag are refused.
        Bytes wire(message, message + total);
        size_t payloadLength = 0;
        // Decryption works inside the buffer it is given, so every attempt starts from an
        // untouched copy of the encrypted message.
        Bytes copy = wire;
        // Another source id gives another nonce, and the tag no longer matches although key and
        // bytes are unchanged.
        EXPECT_EQ(SecureMessageCodec::Decrypt(key, header, source + 1, copy.data(), headerLength, copy.size(),
                                              &payloadLength),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        copy = wire;
        // Byte 1 is the low half of the session id, b8 turned into b9. The parsed header passed
        // along stays the same, so the nonce does too, and the refusal comes from the
        // authenticated header bytes alone.
        copy[1] ^= 1;
        EXPECT_EQ(SecureMessageCodec::Decrypt(key, header, source, copy.data(), headerLength, copy.size(), &payloadLength),
                  CHIP_ERROR_INTEGRITY_CHECK_FAILED);
        copy = wire;
        // Fifteen bytes behind the header cannot hold a 16-byte tag, which must be seen before any
        // payload length is computed by subtraction.
        EXPECT_EQ(SecureMessageCodec::Decrypt(key, header, source, copy.data(), headerLength, headerLength + 15,
                                              &payloadLength),
                  CHIP_ERROR_INVALID_MESSAGE_LENGTH);
        copy = wire;
        ASSERT_EQ(SecureMessageCodec::Decrypt(key, header, source, copy.data(), headerLength, copy.size(), &payloadLength),
                  CHIP_NO_ERROR);
        EXPECT_EQ(tohex(copy.data() + headerLength, payloadLength), tohex(plain));

        // No room for the tag.
        EXPECT_EQ(SecureMessageCodec::Encrypt(key, header, source, message, headerLength, plain.size(),
                                              headerLength + plain.size() + 15, &total),
                  CHIP_ERROR_BUFFER_TOO_SMALL);
    });
}

using Verdict = PeerMessageCounter::Verdict;

TEST(MatterMessageCounter, EncryptedUnicastWindowRefusesRepeatsAndOldCounters) {
    // The window covers the highest counter accepted and the 32 below it. 1002 arrives ahead of
    // 1001, which stays unseen and is accepted once. After 5000, the counter 4968 is exactly 32
    // behind and new, while 4967 is 33 behind and refused although it was not received before. An
    // out-of-window counter has to count as a duplicate because nothing records whether it was
    // seen.
    PeerMessageCounter peer;
    struct Step {
        uint32_t counter;
        Verdict verdict;
    } steps[] = {
        {1000, Verdict::kNew},       {1000, Verdict::kDuplicate}, {1002, Verdict::kNew},
        {1001, Verdict::kNew},       {1001, Verdict::kDuplicate}, {1034, Verdict::kNew},
        {1003, Verdict::kNew},       {1003, Verdict::kDuplicate},  // 31 behind 1034, new then seen
        {1002, Verdict::kDuplicate},  // 32 behind: the window's oldest, seen before the jump
        {1001, Verdict::kDuplicate},  // 33 behind: too old
        {999, Verdict::kDuplicate},  {5000, Verdict::kNew},        {4968, Verdict::kNew},
        {4967, Verdict::kDuplicate}, {5000, Verdict::kDuplicate},
    };
    for(const Step& step : steps) {
        EXPECT_EQ(peer.VerifyEncryptedUnicast(step.counter), step.verdict) << step.counter;
    }
    // Encrypted counters never wrap: 0 after 0xFFFFFFFF is a replay.
    PeerMessageCounter top;
    // The first counter is accepted whatever its value, here the largest one. Nothing can follow
    // it in this session.
    EXPECT_EQ(top.VerifyEncryptedUnicast(0xFFFFFFFFu), Verdict::kNew);
    EXPECT_EQ(top.VerifyEncryptedUnicast(0), Verdict::kDuplicate);
}

TEST(MatterMessageCounter, UnencryptedCountersWrapAndARestartedPeerStartsAnew) {
    // Here the distance is taken modulo 2^32: 0 is one step after 0xFFFFFFFF, and 0xFFFFFFFE is
    // then two steps behind and already seen. 0xFFFFFFFD is three behind, inside the window and
    // unseen, so it is still new. Once 77 has been taken, it is the reference: its repeat is a
    // duplicate and 78 is new.
    PeerMessageCounter peer;
    struct Step {
        uint32_t counter;
        Verdict verdict;
    } steps[] = {
        {0xFFFFFFFEu, Verdict::kNew}, {0xFFFFFFFFu, Verdict::kNew}, {0, Verdict::kNew},
        {0xFFFFFFFEu, Verdict::kDuplicate}, {0xFFFFFFFDu, Verdict::kNew}, {0, Verdict::kDuplicate},
        {77, Verdict::kNew},  // a restart: far behind the window
        {77, Verdict::kDuplicate}, {78, Verdict::kNew},
    };
    for(const Step& step : steps) {
        EXPECT_EQ(peer.VerifyUnencrypted(step.counter), step.verdict) << step.counter;
    }
    LocalMessageCounter local;
    // The starting value is random, so it needs the crypto set up by the helper. The lambda
    // captures by reference and the checks below read what it stored.
    run([&] { local.InitRandom(); });
    // The start lies in 1 to 2^28, which excludes zero and leaves most of the 32-bit range for
    // counting up.
    EXPECT_GE(local.Value(), 1u);
    EXPECT_LE(local.Value(), 1u << 28);
    // Two calls in a row are compared, so the check holds whether Next returns the value before or
    // after its step.
    const uint32_t first = local.Next();
    EXPECT_EQ(local.Next(), first + 1);
}

TEST(MatterReliableMessaging, BackoffFollowsMarginBaseAndJitter) {
    using Messaging::GetBackoff;
    using System::Clock::Milliseconds32;
    // The base is raised by a tenth, then multiplied by 1.6 for every transmission after the
    // first, so send counts 0 and 1 give the same 330 ms. Jitter adds up to a quarter, scaled by
    // jitter / 256. Fractions are cut at the end: 330 × 1.6³ is 1351.68 and gives 1351, whereas
    // multiplying the already cut 844 would give 1350.
    struct Case {
        uint32_t base;
        uint8_t sendCount, jitter;
        uint32_t ms;
    } cases[] = {
        {300, 0, 0, 330}, {300, 1, 0, 330}, {300, 2, 0, 528}, {300, 3, 0, 844}, {300, 4, 0, 1351},
        {300, 0, 255, 412},  // 330 × 1.249
        {500, 2, 128, 990},  // 500 × 1.1 × 1.6 × 1.125
    };
    for(const Case& c : cases) {
        EXPECT_EQ(GetBackoff(Milliseconds32(c.base), c.sendCount, c.jitter).count(), c.ms)
            << c.base << " " << int(c.sendCount) << " " << int(c.jitter);
    }
}

TEST(MatterReliableMessaging, RetransmitsUntilAcknowledgedOrFiveTransmissions) {
    run([] {
        Messaging::RetransmissionTable table;
        Transport::PeerAddress peer;
        peer.port = 5540;
        const uint8_t bytes[] = {1, 2, 3, 4};
        System::Clock::Timestamp now{1000};
        // Session 7, exchange 0x55, counter 100. With jitter 0 the times below are exact: the
        // first wait is 330 ms from 1000.
        ASSERT_EQ(table.Add(7, 0x55, 100, bytes, sizeof(bytes), peer, 300ms, now, 0), CHIP_NO_ERROR);
        ASSERT_EQ(table.Add(7, 0x56, 101, bytes, sizeof(bytes), peer, 300ms, now, 0), CHIP_NO_ERROR);
        System::Clock::Timestamp due{0};
        ASSERT_TRUE(table.NextDue(&due));
        EXPECT_EQ(due.count(), 1330u);

        // The second is acknowledged (once: a repeated ack finds nothing).
        EXPECT_TRUE(table.Acknowledge(7, 101));
        // An acknowledgement is matched by session and counter together. Counter 100 is still
        // pending, but for session 7, so the same counter on session 8 must not clear it.
        EXPECT_FALSE(table.Acknowledge(7, 101));
        EXPECT_FALSE(table.Acknowledge(8, 100));

        std::vector<uint64_t> resent;
        int failures = 0;
        // The callback reads the time from now, so the loop below must set now before it runs the
        // table. It also checks that the stored copy of address and bytes is what goes out.
        auto resend = [&](const Transport::PeerAddress& to, const uint8_t* data, size_t length) {
            EXPECT_EQ(to, peer);
            EXPECT_EQ(Bytes(data, data + length), Bytes(bytes, bytes + sizeof(bytes)));
            resent.push_back(now.count());
        };
        // Exchange 0x56 was acknowledged, so a failure report for it would be caught here.
        auto failed = [&](uint32_t session, uint16_t exchange) {
            EXPECT_EQ(session, 7);
            EXPECT_EQ(exchange, 0x55);
            failures++;
        };
        // Nothing is due before its time.
        table.ExecuteDue(System::Clock::Timestamp(1329), 0, resend, failed);
        EXPECT_TRUE(resent.empty());
        // The loop jumps from one due time to the next without sleeping. It ends because an entry
        // is either rescheduled later or, after its last wait, removed, which leaves NextDue with
        // nothing to return.
        while(table.NextDue(&due)) {
            now = due;
            table.ExecuteDue(now, 0, resend, failed);
        }
        // Four retransmissions after the first sending, each wait longer, then the failure.
        EXPECT_EQ(resent, (std::vector<uint64_t>{1330, 1660, 2188, 3032}));
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(table.Count(), 0u);
        // The waits are 330, 330, 528, 844 and 1351 ms. The last one ends at 4383 with the failure
        // callback instead of a fifth retransmission.
        EXPECT_EQ(now.count(), 3032u + 1351u);

        // The entry belongs to a new session, so emptying the table by session is seen apart from
        // the acknowledgement and failure paths.
        ASSERT_EQ(table.Add(9, 1, 5, bytes, sizeof(bytes), peer, 300ms, now, 0), CHIP_NO_ERROR);
        table.RemoveSession(9);
        EXPECT_EQ(table.Count(), 0u);
        // Exchange and counter differ for every entry, so a slot is taken each time and the next
        // Add meets a full table.
        for(size_t i = 0; i < Messaging::RetransmissionTable::kCapacity; i++) {
            ASSERT_EQ(table.Add(1, uint16_t(i), uint32_t(i), bytes, sizeof(bytes), peer, 300ms, now, 0), CHIP_NO_ERROR);
        }
        EXPECT_EQ(table.Add(1, 99, 99, bytes, sizeof(bytes), peer, 300ms, now, 0), CHIP_ERROR_NO_MEMORY);
        // Removing one exchange must leave the other entries of session 1 in place, so the count
        // drops by exactly one.
        table.RemoveExchange(1, 3);
        EXPECT_EQ(table.Count(), Messaging::RetransmissionTable::kCapacity - 1);
    });
}

}  // namespace
