// What a new listener of the built-in server gets first: of an Ogg stream
// its header pages and then whole pages up to the live edge, however the
// encoder's output was cut into pieces; of any other stream its latest bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streaming/OggTestSupport.h"
#include "streaming/StreamBurst.h"

namespace tessaron::test {
namespace {

// An Ogg page (the checksum left 0: nothing here checks it) with a body of
// iBody bytes of iFill.
std::string BurstTestPage(int64_t iGranule, uint32_t iSequence, size_t iBody, char iFill) {
  std::string page = "OggS";
  page += '\0';
  page += char(iSequence == 0 ? 2 : 0);
  for (int i = 0; i < 8; ++i) page += char(uint64_t(iGranule) >> (8 * i));
  for (uint32_t value : {uint32_t(0x5EED), iSequence, uint32_t(0)})
    for (int i = 0; i < 4; ++i) page += char(value >> (8 * i));
  std::string lacing;
  size_t left = iBody;
  while (left >= 255) {
    lacing += char(255);
    left -= 255;
  }
  lacing += char(left);
  page += char(lacing.size());
  page += lacing;
  page += std::string(iBody, iFill);
  return page;
}

// Two header pages (granule 0, then -1 for one no packet ends in), then
// pages of sound of the given body sizes.
std::string BurstTestStream(const std::vector<size_t>& iBodies, std::string* oHeaders) {
  std::string stream = BurstTestPage(0, 0, 19, 'h') + BurstTestPage(-1, 1, 3000, 'c');
  *oHeaders = stream;
  uint32_t sequence = 2;
  for (size_t body : iBodies) stream += BurstTestPage(960 * sequence, sequence, body, char('a' + sequence % 26)), ++sequence;
  return stream;
}

TEST(StreamBurstTest, AnOggListenerGetsTheHeaderPagesThenWholePagesUpToTheLiveEdge) {
  std::string headers;
  const std::string stream = BurstTestStream(std::vector<size_t>(40, 900), &headers);
  const size_t limit = 4000;
  for (size_t piece : {size_t(1), size_t(3), size_t(27), size_t(500), size_t(4096), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    TStreamBurst burst(limit);
    size_t fed = 0;
    // A listener that comes while the headers are still arriving gets the
    // stream from its start.
    burst.Append(stream.data(), std::min<size_t>(10, stream.size()));
    fed = std::min<size_t>(10, stream.size());
    EXPECT_EQ(burst.ForNewListener(), stream.substr(0, fed));
    for (; fed < stream.size(); fed += std::min(piece, stream.size() - fed)) {
      burst.Append(stream.data() + fed, std::min(piece, stream.size() - fed));
      const size_t now = fed + std::min(piece, stream.size() - fed);
      const std::string first = burst.ForNewListener();
      // Until the first page of sound shows its header, all of it is the
      // stream's beginning.
      if (now < headers.size() + 28) {
        ASSERT_EQ(first, stream.substr(0, now));
        continue;
      }
      // The headers, then a tail of the stream so far that starts a page.
      ASSERT_EQ(first.compare(0, headers.size(), headers), 0) << now;
      const std::string tail = first.substr(headers.size());
      ASSERT_LE(tail.size(), now - headers.size());
      ASSERT_EQ(stream.compare(now - tail.size(), tail.size(), tail), 0) << now;
      ASSERT_TRUE(tail.empty() || tail.compare(0, 4, "OggS") == 0) << now;
      ASSERT_LE(tail.size(), limit + 1000) << now;
    }
    // At the end the listener's first bytes chain as whole pages: the two
    // headers and the last four pages (of 900 bytes, in 4000).
    bool chained = false;
    const std::vector<TOggPage> pages = OggPages(burst.ForNewListener(), &chained);
    EXPECT_TRUE(chained);
    ASSERT_EQ(pages.size(), 2u + 4u);
    EXPECT_EQ(pages[1].Sequence, 1u);
    for (size_t i = 2; i < pages.size(); ++i) EXPECT_EQ(pages[i].Sequence, 41u - 4 + i - 1) << i;
  }
}

TEST(StreamBurstTest, APageLongerThanTheBurstIsGivenFromItsStart) {
  std::string headers;
  const std::string stream = BurstTestStream({500, 9000, 300}, &headers);
  TStreamBurst burst(4000);
  // Up to the middle of the long page: from its start, though that passes the limit.
  const size_t middle = stream.size() - BurstTestPage(0, 4, 300, 'x').size() - 2000;
  burst.Append(stream.data(), middle);
  const std::string first = burst.ForNewListener();
  const size_t longPage = headers.size() + BurstTestPage(0, 2, 500, 'x').size();
  EXPECT_EQ(first, headers + stream.substr(longPage, middle - longPage));
}

TEST(StreamBurstTest, AnyOtherStreamGivesItsLatestBytes) {
  std::string mp3(10000, '\0');
  for (size_t i = 0; i < mp3.size(); ++i) mp3[i] = char(i * 7);
  mp3[0] = char(0xFF);
  TStreamBurst burst(4000);
  burst.Append(mp3.data(), 2);
  EXPECT_EQ(burst.ForNewListener(), mp3.substr(0, 2));
  for (size_t at = 2; at < mp3.size(); at += 333) burst.Append(mp3.data() + at, std::min<size_t>(333, mp3.size() - at));
  EXPECT_EQ(burst.ForNewListener(), mp3.substr(mp3.size() - 4000));
}

}  // namespace
}  // namespace tessaron::test
