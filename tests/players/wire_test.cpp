// The readers of the four query protocols, on recorded and hand-built packets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "peers/game_server.h"
#include "players/a2s_wire.h"
#include "players/bedrock_wire.h"
#include "players/minecraft_wire.h"
#include "util/text.h"

using namespace vorn;
using test::Packet;

namespace {

// Copies the characters of s into a Packet without any terminating NUL, so a NUL that a request
// needs has to be appended separately, as the A2S_INFO check does with concat.
Packet bytes(std::string_view s) {
  return Packet(s.begin(), s.end());
}
// Takes a by value, appends b and returns it, so nested calls can build an expected packet from
// brace lists without naming temporaries.
Packet concat(Packet a, const Packet& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The payload of a single packet (its FF FF FF FF header off).
Packet payload(const Packet& datagram) {
  // Tests compare the result with A2sAssembly::payload and feed it to parse_a2s_players, so both
  // work on bytes that start at the type byte ('D', 'I').
  return Packet(datagram.begin() + 4, datagram.end());
}

// Keeps the order of the parsed players, so a comparison with a vector of names also checks that
// the parser keeps the order they came in.
std::vector<std::string> names_of(const std::vector<QueryPlayer>& players) {
  std::vector<std::string> out;
  for (const auto& p : players) out.push_back(p.name);
  return out;
}

}  // namespace

// Each case maps one input to its expected output; r is U+FFFD in UTF-8. A cut sequence such as E2
// 82 is one replacement, while bytes that can never start a valid sequence (C0, a surrogate,
// anything above U+10FFFF) are replaced one by one: ED A0 80 gives three.
TEST(Utf8Lossy, EachIllFormedPartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},  // a cut sequence is one part
      {"\xE2\x82"
       "A",
       r + "A"},
      {"\xC0\x80", r + r},                  // overlong lead: each byte on its own
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // Besides the exact output, every result must pass valid_utf8, so no case can leave an invalid
  // byte behind.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(valid_utf8(utf8_lossy(c.in)));
  }
}

// ---- A2S ----

TEST(A2sWire, RequestsAreByteExact) {
  // Header FF FF FF FF, type 'T', the 19 characters and a NUL: 4 + 1 + 19 + 1 = 25 bytes.
  Packet info = a2s_request(kA2sInfo, a2s_info_payload());
  EXPECT_EQ(info, concat({0xFF, 0xFF, 0xFF, 0xFF, 'T'}, concat(bytes("Source Engine Query"), {0})));
  EXPECT_EQ(info.size(), 25u);
  const std::uint8_t c[4] = {1, 2, 3, 4};
  // A challenge is appended after the NUL as given, adding 4 bytes: 25 + 4 = 29.
  Packet again = a2s_request(kA2sInfo, a2s_info_payload(c));
  EXPECT_EQ(again.size(), 29u);
  EXPECT_EQ(Packet(again.end() - 4, again.end()), (Packet{1, 2, 3, 4}));
  // The player request carries no text, only the type 'U' and the four challenge bytes, here all
  // FF: 9 bytes in all.
  const std::uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(a2s_request(kA2sPlayer, none), (Packet{0xFF, 0xFF, 0xFF, 0xFF, 'U', 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The answer starts at the type byte, with no FF header. At offset 28 comes the little-endian app
// id DA 02 (730), then 05 players at 30 and 18 (24) as the maximum at 31. That layout is what the
// cuts at 29, 31 and 32 rely on.
TEST(A2sWire, InfoAnswer) {
  // Recorded from a Source server: name, map, folder, game, app id 730, 5 of 24, then the rest.
  Packet recorded = {'I', 0x11, 'V',  'o',  'r',  'n',  ' ',  'C', 'S', 0x00, 'd', 'e',  '_',
                     'm', 'i',  'r',  'a',  'g',  'e',  0x00, 'c', 's', 'g',  'o', 0x00, 'C',
                     'S', 0x00, 0xDA, 0x02, 0x05, 0x18, 0x00, 'd', 'l', 0x00, 0x01};
  auto info = parse_a2s_info(recorded);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->name, "Vorn CS");
  EXPECT_EQ(info->players, 5);
  EXPECT_EQ(info->max, 24);

  // Each bad packet must fail with exactly this message. An empty packet or a lone 'I' is
  // truncated, a wrong type ('D', or 'A' as a challenge) is unexpected, and a string with no NUL
  // is unterminated.
  struct Bad {
    Packet p;
    const char* message;
  } bad[] = {
      {{}, "Réponse tronquée"},
      {{'D', 0x11}, "Réponse A2S_INFO inattendue"},
      {{'A', 1, 2, 3, 4}, "Réponse A2S_INFO inattendue"},  // a second challenge
      {{'I'}, "Réponse tronquée"},
      {{'I', 0x11, 'n', 'a', 'm', 'e'}, "Chaîne non terminée"},
      {Packet(recorded.begin(), recorded.begin() + 29), "Réponse tronquée"},  // half the app id
      {Packet(recorded.begin(), recorded.begin() + 31), "Réponse tronquée"},  // no maximum
  };
  for (const auto& b : bad) {
    auto r = parse_a2s_info(b.p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.message);
  }
  // Nothing after the maximum is needed.
  EXPECT_TRUE(parse_a2s_info(Packet(recorded.begin(), recorded.begin() + 32)));
}

// The builder gets each name with a float duration plus a shared -2, which comes back as the
// second field of every parsed player. Durations go through the same truncation that the Durations
// test pins down: 125.9 gives 125 and -3.5 gives 0.
TEST(A2sWire, PlayerAnswer) {
  Packet list =
      payload(test::a2s_players_packet({{"Alice", 125.9f}, {"", 5}, {"  ", 5}, {"Bob", -3.5f}}, -2));
  auto players = parse_a2s_players(list);
  ASSERT_TRUE(players);
  // Nameless and blank players count among the n but are left out.
  ASSERT_EQ(players->size(), 2u);
  // Only Alice and Bob survive: the empty and all-space names are dropped, yet the count byte
  // still said four.
  EXPECT_EQ((*players)[0], (QueryPlayer{"Alice", -2, 125u}));
  EXPECT_EQ((*players)[1], (QueryPlayer{"Bob", -2, 0u}));

  // Cut in the middle of the third player: the first two stand.
  Packet three = payload(test::a2s_players_packet({{"A", 1}, {"B", 2}, {"C", 3}}));
  // A player record is an index byte, the name with its NUL, four score bytes and four duration
  // bytes: 11 bytes for "C". Cutting 1, 5 or 9 bytes ends inside its duration, inside its score,
  // or just after the name without its NUL. Each cut drops only that record.
  for (std::size_t cut : {three.size() - 1, three.size() - 5, three.size() - 9}) {
    auto r = parse_a2s_players(Packet(three.begin(), three.begin() + cut));
    ASSERT_TRUE(r);
    EXPECT_EQ(names_of(*r), (std::vector<std::string>{"A", "B"})) << cut;
  }
  // A count larger than the list: what is there.
  Packet more = three;
  // The count sits right after the 'D' type byte. Raising it to 200 with three records present
  // yields just the three, with no error.
  more[1] = 200;
  EXPECT_EQ(parse_a2s_players(more)->size(), 3u);

  // An empty packet and a 'D' with no count byte are both truncated; a wrong type is unexpected; a
  // count of zero gives an empty list rather than an error.
  EXPECT_EQ(parse_a2s_players(Packet{}).error(), "Réponse tronquée");
  EXPECT_EQ(parse_a2s_players(Packet{'I', 1}).error(), "Réponse A2S_PLAYER inattendue");
  EXPECT_EQ(parse_a2s_players(Packet{'D'}).error(), "Réponse tronquée");
  EXPECT_TRUE(parse_a2s_players(Packet{'D', 0})->empty());
}

// Durations are truncated toward zero. Negative values, NaN and -inf give 0, while +inf and
// anything past the range (1e12) saturate at 4294967295, the largest uint32.
TEST(A2sWire, Durations) {
  struct Case {
    float in;
    std::uint32_t out;
  } cases[] = {{-3.5f, 0},
               {125.9f, 125},
               {0.99f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {std::numeric_limits<float>::infinity(), 4294967295u},
               {-std::numeric_limits<float>::infinity(), 0},
               {1e12f, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(a2s_duration_secs(c.in), c.out) << c.in;
}

TEST(A2sWire, AnswerCompleteness) {
  // The fields are name, players and max. names_complete compares the number of names with the
  // info's player count, 5 here.
  A2sInfo info{"", 5, 10};
  std::vector<QueryPlayer> five(5, QueryPlayer{"p", 0, 0});
  EXPECT_TRUE(a2s_answer(info, five).names_complete);
  // Four names against a count of five: the list is marked incomplete, and online still reports
  // the info's 5, not the 4 names.
  auto four = a2s_answer(info, std::vector<QueryPlayer>(4, QueryPlayer{"p", 0, 0}));
  EXPECT_FALSE(four.names_complete);
  EXPECT_EQ(four.online, 5u);
  EXPECT_FALSE(four.server_name);                               // an empty name is none
  EXPECT_EQ(a2s_answer({" x ", 0, 0}, {}).server_name, " x ");  // kept as received
}

// The three fragments of answer 42 arrive as 2, 0, 1, mixed with noise. Nothing completes until
// every slot of that id is filled, and the joined payload is laid out by fragment number, not by
// arrival order.
TEST(A2sWire, SplitPacketsAreJoinedInSlotOrder) {
  Packet whole = test::a2s_players_packet({{"Alice", 1}, {"Bob", 2}, {"Carol", 3}});
  auto parts = test::a2s_split(whole, 42, 3);
  A2sAssembly a;
  using Step = A2sAssembly::Step;
  EXPECT_EQ(a.feed(parts[2]), Step::NeedMore);
  // A non-split packet, a fragment of answer 43 and a two-byte scrap all answer NeedMore. The
  // assembly keeps waiting for id 42 instead of failing or switching answers.
  EXPECT_EQ(a.feed(Packet{0xFF, 0xFF, 0xFF, 0xFF, 'X'}), Step::NeedMore);  // unrelated single packet
  EXPECT_EQ(a.feed(test::a2s_split(whole, 43, 3)[1]), Step::NeedMore);     // another answer's fragment
  EXPECT_EQ(a.feed(Packet{0xFE, 0xFF}), Step::NeedMore);                   // too short to be anything
  EXPECT_EQ(a.feed(parts[0]), Step::NeedMore);
  ASSERT_EQ(a.feed(parts[1]), Step::Done);
  EXPECT_EQ(a.payload(), payload(whole));
  EXPECT_EQ(names_of(*parse_a2s_players(a.payload())), (std::vector<std::string>{"Alice", "Bob", "Carol"}));

  // A datagram with the FF FF FF FF header is complete on its own and finishes at the first feed.
  A2sAssembly single;
  ASSERT_EQ(single.feed(whole), Step::Done);
  EXPECT_EQ(single.payload(), payload(whole));
}

TEST(A2sWire, SplitPacketFailures) {
  Packet whole = test::a2s_players_packet({{"Alice", 1}});
  // Builds a split header: FE FF FF FF, the id little-endian, the total, the fragment number and
  // two zero bytes. It is followed by a tiny player payload (FF header, 'D', count 0), so only the
  // header fields decide each case.
  auto with_header = [](std::int32_t id, std::uint8_t total, std::uint8_t number) {
    Packet p{0xFE, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 4; ++i)
      p.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(id) >> (8 * i)));
    p.insert(p.end(), {total, number, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 'D', 0});
    return p;
  };
  // The first four cases fail on the header itself: too short or an unknown prefix is not
  // recognised, while a cut id or cut counters are truncated. A set high bit in the id is refused
  // as compressed, at any fragment. A total of 0 or above 32 is invalid, and a number not below
  // the total is out of bounds.
  struct Case {
    std::vector<Packet> datagrams;
    const char* message;
  } cases[] = {
      {{Packet{0xFF, 0xFF}}, "Réponse non reconnue"},
      {{Packet{0x01, 0x02, 0x03, 0x04, 0x05}}, "Réponse non reconnue"},
      {{Packet{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0}}, "Réponse tronquée"},
      {{Packet{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 2, 0}}, "Réponse tronquée"},
      {{with_header(static_cast<std::int32_t>(0x80000001u), 2, 0)}, "Réponse compressée non prise en charge"},
      {{with_header(1, 0, 0)}, "Réponse fragmentée invalide"},
      {{with_header(1, 33, 0)}, "Réponse fragmentée invalide"},
      {{with_header(1, 4, 4)}, "Fragment hors limites"},
      // A compressed fragment later on fails too.
      {{with_header(1, 2, 0), with_header(static_cast<std::int32_t>(0x80000001u), 2, 1)},
       "Réponse compressée non prise en charge"},
      // Joined, the payload must start with FF FF FF FF.
      {{Packet{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 'D'}},
       "Réponse fragmentée invalide"},
      {{Packet{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF}}, "Réponse fragmentée invalide"},
  };
  // Every case gets a fresh assembly, and only the step after its last datagram has to be Failed.
  for (const auto& c : cases) {
    A2sAssembly a;
    A2sAssembly::Step step = A2sAssembly::Step::NeedMore;
    for (const Packet& d : c.datagrams) step = a.feed(d);
    ASSERT_EQ(step, A2sAssembly::Step::Failed) << c.message;
    EXPECT_EQ(a.error(), c.message);
  }
  // 32 fragments are allowed, and so is a joined payload of exactly 65,536 bytes.
  A2sAssembly many;
  // With 32 fragments, the upper limit of the total, the first 31 feeds wait and only the last
  // completes.
  auto parts = test::a2s_split(whole, 9, 32);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    EXPECT_EQ(many.feed(parts[i]), A2sAssembly::Step::NeedMore);
  EXPECT_EQ(many.feed(parts.back()), A2sAssembly::Step::Done);
  // A split answer whose joined datagram is 65,536 bytes, FF header included, is accepted; the
  // stored payload drops the four header bytes, hence 65,532. One more byte and the last feed
  // fails.
  Packet big(65536, 'x');
  big[0] = big[1] = big[2] = big[3] = 0xFF;
  A2sAssembly at_limit, over;
  for (auto& p : test::a2s_split(big, 3, 32)) (void)at_limit.feed(p);
  EXPECT_EQ(at_limit.payload().size(), 65532u);
  big.push_back('x');
  A2sAssembly::Step last{};
  for (auto& p : test::a2s_split(big, 3, 32)) last = over.feed(p);
  EXPECT_EQ(last, A2sAssembly::Step::Failed);
}

// ---- Minecraft Query ----

TEST(McQueryWire, RequestsCarryTheSessionAndToken) {
  // FE FD, type 09, then the session id big-endian: 0x0A0B0C0D goes out as 0A 0B 0C 0D.
  EXPECT_EQ(mc_query_handshake(0x0A0B0C0D), (Packet{0xFE, 0xFD, 0x09, 0x0A, 0x0B, 0x0C, 0x0D}));
  // Type 00, the session, the token -2 in big-endian two's complement (FF FF FF FE), then four
  // zero bytes that ask for the full stat.
  EXPECT_EQ(mc_query_full_stat(0x01020304, -2),
            (Packet{0xFE, 0xFD, 0x00, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}));
}

TEST(McQueryWire, HandshakeTokens) {
  // A handshake answer is the type 09 and four session bytes, followed by the token as decimal
  // text.
  auto answer = [](std::string_view token) {
    Packet p{0x09, 0x0A, 0x0B, 0x0C, 0x0D};  // any session id is accepted
    p.insert(p.end(), token.begin(), token.end());
    return p;
  };
  // The token text may end in NULs and be padded by spaces, may carry a sign, and must fit in
  // int32. -2147483648 passes, 2147483648 does not, and trailing letters or an inner space reject
  // it.
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> token;
  } cases[] = {
      {std::string_view("9513307\0\0", 9), 9513307},
      {" 42 ", 42},
      {"+17", 17},
      {"-5", -5},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"12ab", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = query_token_from(answer(c.text));
    if (c.token) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.token);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), "Jeton Query invalide");
    }
  }
  // Five bytes with no text, or a type other than 09, are not a handshake at all. Text made only
  // of a NUL is a handshake with an invalid token.
  EXPECT_EQ(query_token_from(Packet{0x09, 1, 2, 3, 4}).error(), "Poignée de main Query invalide");
  EXPECT_EQ(query_token_from(Packet{0x00, 1, 2, 3, 4, '1'}).error(), "Poignée de main Query invalide");
  EXPECT_EQ(query_token_from(Packet{0x09, 1, 2, 3, 4, 0}).error(), "Jeton Query invalide");
}

TEST(McQueryWire, FullStat) {
  auto stat = [](std::vector<std::pair<std::string, std::string>> kv, std::vector<std::string> names) {
    return parse_query_stat(test::mc_stat_packet(kv, names));
  };
  // The host name has its § codes stripped, so "§aBig §lworld" becomes "Big world". Player names
  // keep theirs, and full stat gives no scores.
  auto full = stat({{"hostname",
                     "\xC2\xA7"
                     "aBig \xC2\xA7lworld"},
                    {"numplayers", "3"},
                    {"maxplayers", "20"}},
                   {"Alex",
                    "\xC2\xA7"
                    "cSteve",
                    "Zoe"});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->method, QueryMethod::Mcquery);
  EXPECT_EQ(full->online, 3u);
  EXPECT_EQ(full->max, 20u);
  EXPECT_TRUE(full->names_complete);
  EXPECT_EQ(full->server_name, "Big world");
  // Names keep their codes.
  EXPECT_EQ(names_of(full->players), (std::vector<std::string>{"Alex",
                                                               "\xC2\xA7"
                                                               "cSteve",
                                                               "Zoe"}));
  EXPECT_FALSE(full->players[0].score);

  // numplayers 5 with three names: online follows the key, and the list is incomplete.
  auto short_list = stat({{"numplayers", "5"}}, {"a", "b", "c"});
  EXPECT_EQ(short_list->online, 5u);
  EXPECT_FALSE(short_list->names_complete);
  // When numplayers is empty, non-numeric, negative or above uint32, online falls back to the
  // number of names (2), which then counts as complete. A negative maxplayers gives 0.
  for (const char* bad : {"", "x", "-1", "4294967296"}) {
    auto r = stat({{"numplayers", bad}, {"maxplayers", "-3"}}, {"a", "b"});
    EXPECT_EQ(r->online, 2u) << bad;
    EXPECT_TRUE(r->names_complete);
    EXPECT_EQ(r->max, 0u);
  }
  // No keys and no names: zero players and no server name. A host name made only of a code strips
  // to nothing and also gives no name.
  auto none = stat({}, {});
  EXPECT_TRUE(none->players.empty());
  EXPECT_EQ(none->online, 0u);
  EXPECT_FALSE(none->server_name);
  EXPECT_FALSE(stat({{"hostname",
                      "\xC2\xA7"
                      "a"}},
                    {})
                   ->server_name);
  // The first key with a value wins.
  EXPECT_EQ(stat({{"maxplayers", "7"}, {"maxplayers", "9"}}, {})->max, 7u);
}

TEST(McQueryWire, FullStatFailures) {
  // The marker that opens the player list. early puts it at offset 4, inside the first 16 bytes,
  // where the parser reports the answer as invalid rather than missing its list.
  Packet marker = {0x01, 'p', 'l', 'a', 'y', 'e', 'r', '_', 0x00, 0x00};
  Packet early(16, 0);
  early.insert(early.begin() + 4, marker.begin(), marker.end());
  // An empty packet, a type byte other than 00, or fewer than 16 bytes is unexpected. A long
  // enough packet with no marker has no player list.
  struct Case {
    Packet p;
    const char* message;
  } cases[] = {
      {{}, "Réponse Query inattendue"},
      {Packet(20, 0x09), "Réponse Query inattendue"},
      {Packet(15, 0), "Réponse Query inattendue"},
      {Packet(40, 0), "Réponse Query sans liste de joueurs"},
      {early, "Réponse Query invalide"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_stat(c.p).error(), c.message);
}

TEST(MinecraftText, FormatCodesAndNumbers) {
  // Each § is removed together with the character after it, even a two-byte one such as é. A § at
  // the very end is dropped alone.
  EXPECT_EQ(strip_format_codes("\xC2\xA7"
                               "6Gold \xC2\xA7r\xC2\xA7lBold"),
            "Gold Bold");
  EXPECT_EQ(strip_format_codes("end\xC2\xA7"), "end");
  EXPECT_EQ(strip_format_codes("\xC2\xA7\xC3\xA9x"), "x");  // the code's character may be any character
  EXPECT_EQ(strip_format_codes("plain \xC3\xA9t\xC3\xA9"), "plain \xC3\xA9t\xC3\xA9");
  // Only trailing NULs go; an inner NUL stays part of the text.
  EXPECT_EQ(trim_trailing_nul(std::string_view("a\0b\0\0", 5)), std::string_view("a\0b", 3));
  // The unsigned parser accepts a leading + and the full uint32 range but refuses "-0". The signed
  // one refuses a lone sign and the empty string.
  EXPECT_EQ(parse_u32_text("+4294967295"), 4294967295u);
  EXPECT_FALSE(parse_u32_text("4294967296"));
  EXPECT_FALSE(parse_u32_text("-0"));
  EXPECT_FALSE(parse_i32_text("-"));
  EXPECT_FALSE(parse_i32_text(""));
}

// ---- Server-list ping ----

TEST(SlpWire, RequestBytes) {
  // Handshake: length 15, packet id 0, protocol 47 (0x2F), host length 9, "localhost", port 25565
  // big-endian (63 DD), next state 1. The status request follows: length 1, id 0. The id, version,
  // host length, 9 host bytes, port and state add up to 15.
  Packet r = slp_request("localhost", 25565);
  Packet expected{0x0F, 0x00, 0x2F, 0x09};
  expected = concat(expected, bytes("localhost"));
  expected = concat(expected, {0x63, 0xDD, 0x01, 0x01, 0x00});
  EXPECT_EQ(r, expected);

  std::string long_host(200, 'h');
  // 200 is written as the VarInt C8 01. After the 2-byte length and the 207-byte body come the 2
  // bytes of the status request.
  Packet l = slp_request(long_host, 1);
  // Body: id, version, a two-byte length, 200 bytes, port, next state = 207 bytes: a two-byte length too.
  EXPECT_EQ(Packet(l.begin(), l.begin() + 6), (Packet{0xCF, 0x01, 0x00, 0x2F, 0xC8, 0x01}));
  EXPECT_EQ(l.size(), 2u + 207u + 2u);
}

TEST(SlpWire, HeadIsCheckedAsItArrives) {
  using Step = SlpHead::Step;
  // The head is three VarInts: the packet length, the packet id and the JSON length. Here each is
  // one byte, so the head is 3 bytes long, and the JSON {"players":{}} is 14 bytes. Any shorter
  // prefix asks for more.
  Packet good = test::slp_status_packet(R"({"players":{}})");
  for (std::size_t n = 0; n < 3; ++n)
    EXPECT_EQ(read_slp_head(Packet(good.begin(), good.begin() + n)).step, Step::NeedMore);
  auto head = read_slp_head(good);
  ASSERT_EQ(head.step, Step::Done);
  EXPECT_EQ(head.size, 3u);
  EXPECT_EQ(head.json_length, 14u);

  // A packet length of 0 is invalid. A packet length of 2,097,169 fails before the id has arrived.
  // An id other than 0 is unexpected, and a JSON length of 0 or 2,097,153 is invalid. A VarInt
  // whose fifth byte still has its high bit set is too long.
  struct Case {
    Packet p;
    const char* message;
  } cases[] = {
      {{0x00}, "Réponse Ping invalide"},
      {{0x91, 0x80, 0x80, 0x01, 0x00}, "Réponse Ping invalide"},  // 2,097,169: checked before the id arrives
      {{0x05, 0x01}, "Réponse Ping inattendue"},
      {{0x05, 0x00, 0x00}, "Réponse Ping invalide"},
      {{0x05, 0x00, 0x81, 0x80, 0x80, 0x01}, "Réponse Ping invalide"},  // 2,097,153
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "VarInt trop long"},
      {{0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x8F}, "VarInt trop long"},
  };
  for (const auto& c : cases) {
    auto h = read_slp_head(c.p);
    EXPECT_EQ(h.step, Step::Failed) << c.message;
    EXPECT_EQ(h.error, c.message);
  }
  // The limits themselves pass.
  EXPECT_EQ(read_slp_head(Packet{0x90, 0x80, 0x80, 0x01, 0x00, 0x80, 0x80, 0x80, 0x01}).step, Step::Done);
  // A five-byte VarInt whose last byte ends it is fine.
  EXPECT_EQ(read_slp_head(Packet{0x85, 0x80, 0x80, 0x80, 0x00, 0x00, 0x01}).step, Step::Done);
}

// online and max count only as JSON integers within uint32; 2.0, -1, "3" and 1e1 give 0. Sample
// entries that are not objects, or whose name is not a string or blank once codes are stripped,
// are skipped, but inner spaces stay (" Steve "). The list is complete when its length equals
// online.
TEST(SlpWire, Status) {
  struct Case {
    const char* json;
    std::uint32_t online, max;
    std::vector<std::string> names;
    bool complete;
    std::optional<std::string> server_name;
  } cases[] = {
      {R"({"players":{"online":3,"max":20,"sample":[{"name":"a"},{"name":"b"},{"name":"c"}]},"description":"Hi"})",
       3,
       20,
       {"a", "b", "c"},
       true,
       "Hi"},
      {R"({"players":{"online":10,"max":20,"sample":[{"name":"a"},{"name":"b"}]}})",
       10,
       20,
       {"a", "b"},
       false,
       {}},
      {R"({"players":null})", 0, 0, {}, true, {}},
      {R"({"players":{"online":2.0,"max":-1}})", 0, 0, {}, true, {}},
      {R"({"players":{"online":"3","max":1e1}})", 0, 0, {}, true, {}},
      {R"({"players":{"online":4294967297}})", 1, 0, {}, false, {}},
      {R"({"players":{"online":1,"sample":[1,{"name":5},{"name":"§l  "},{"name":" §aSteve§r "},{"id":"x"}]}})",
       1,
       0,
       {" Steve "},
       true,
       {}},
      {R"({"players":{},"description":{"text":"§6Big §lserver","extra":[{"text":"more"}]}})",
       0,
       0,
       {},
       true,
       "Big server"},
      {R"({"players":{},"description":{"text":"","extra":[{"text":"words"}]}})", 0, 0, {}, true, {}},
      {R"({"players":{},"description":{"extra":[{"text":"words"}]}})", 0, 0, {}, true, {}},
      {R"({"players":{},"description":"   "})", 0, 0, {}, true, {}},
      {R"({"players":{},"description":["a"]})", 0, 0, {}, true, {}},
      {R"({"players":{"online":1,"sample":[]}})", 1, 0, {}, false, {}},
  };
  // Each case must parse, be tagged as a server-list ping, and match on counts, names,
  // completeness and server name.
  for (const auto& c : cases) {
    auto r = parse_slp_status(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(r->method, QueryMethod::Mcslp);
    EXPECT_EQ(r->online, c.online) << c.json;
    EXPECT_EQ(r->max, c.max) << c.json;
    EXPECT_EQ(names_of(r->players), c.names) << c.json;
    EXPECT_EQ(r->names_complete, c.complete) << c.json;
    EXPECT_EQ(r->server_name, c.server_name) << c.json;
  }
  // Broken JSON or text after the value cannot be read. Valid JSON without an object under
  // "players", or a top level that is not an object, has no players.
  EXPECT_EQ(parse_slp_status("{").error(), "Réponse Ping illisible");
  EXPECT_EQ(parse_slp_status("{} x").error(), "Réponse Ping illisible");
  EXPECT_EQ(parse_slp_status(R"({"version":{}})").error(), "Réponse Ping sans joueurs");
  EXPECT_EQ(parse_slp_status("[1]").error(), "Réponse Ping sans joueurs");
}

// ---- Bedrock ----

TEST(BedrockWire, PingBytes) {
  Packet expected{0x01, 0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0xFF,
                  0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12,
                  0x34, 0x56, 0x78, 0,    0,    0,    0,    0,    0,    0,    2};
  // The whole unconnected ping is compared byte for byte.
  EXPECT_EQ(bedrock_ping_bytes(), expected);
}

TEST(BedrockWire, Pong) {
  // The pong text is split at ';'. The edition must be exactly MCPE or MCEE, and at least six
  // fields are needed. The name is trimmed and kept with its codes, blank meaning no name. online
  // accepts "+0", a non-numeric max gives 0, and names are never listed, so the list is never
  // complete.
  struct Case {
    std::string text;
    std::uint32_t online, max;
    std::optional<std::string> name;
  } good[] = {
      {"MCPE;Lobby;622;1.20.40;5;10;1234;World;Survival", 5, 10, "Lobby"},
      {"MCEE;  Class  ;1;1.0;+0;", 0, 0, "Class"},
      {"MCPE;   ;1;1.0;3;x;", 3, 0, {}},
      {"MCPE;\xC2\xA7"
       "aName;1;1.0;1;2",
       1, 2,
       "\xC2\xA7"
       "aName"},
  };
  for (const auto& c : good) {
    auto r = parse_bedrock_pong(test::bedrock_pong_packet(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->method, QueryMethod::Bedrock);
    EXPECT_EQ(r->online, c.online);
    EXPECT_EQ(r->max, c.max);
    EXPECT_EQ(r->server_name, c.name);
    EXPECT_TRUE(r->players.empty());
    EXPECT_FALSE(r->names_complete);
  }
  // Cut to 34 bytes, the packet is too short to reach its text, so it is rejected like an empty
  // packet or one of the wrong type, before any field is read.
  Packet tiny = test::bedrock_pong_packet("MCPE");
  tiny.resize(34);
  struct Bad {
    Packet p;
    const char* message;
  } bad[] = {
      {{}, "Réponse Bedrock inattendue"},
      {Packet(40, 0x1D), "Réponse Bedrock inattendue"},
      {tiny, "Réponse Bedrock inattendue"},
      {test::bedrock_pong_packet("mcpe;a;1;1;1;1"), "Réponse Bedrock invalide"},
      {test::bedrock_pong_packet("MCPEX;a;1;1;1;1"), "Réponse Bedrock invalide"},
      {test::bedrock_pong_packet("MCPE;a;1;1;1"), "Réponse Bedrock invalide"},
      {test::bedrock_pong_packet("MCPE;a;1;1;five;1"), "Nombre de joueurs invalide"},
      {test::bedrock_pong_packet("MCPE;a;1;1;-1;1"), "Nombre de joueurs invalide"},
  };
  for (const auto& b : bad) EXPECT_EQ(parse_bedrock_pong(b.p).error(), b.message);

  // The announced length one beyond what came; bytes after the text are ignored.
  Packet p = test::bedrock_pong_packet("MCPE;a;1;1;1;1");
  Packet cut(p.begin(), p.end() - 1);
  EXPECT_EQ(parse_bedrock_pong(cut).error(), "Réponse Bedrock tronquée");
  p.insert(p.end(), {';', 'x', 0xFF});
  EXPECT_TRUE(parse_bedrock_pong(p));
}
