// The sixteen video lists against the sample service: addresses, cache files, paging.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "clientenv.h"
#include "connMgr.h"
#include "download.h"
#include "entryGlobals.h"
#include "listview.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/winuser.h"
#include "raw_server.h"

namespace {

using nettest::ClientEnv;

// Puts a list back in its unloaded state: no items, no page items, no pages loaded, and the total
// at its cap. After this a news list reads a total of 100, which the failure tests rely on.
void ResetList(VideoList* l) {
    l->items.clear();
    l->pageItems.clear();
    l->pagesLoaded = 0;
    l->total = l->maxTotal;
}

// Formats up to two int arguments into a 512-byte buffer. The templates here have one %d, so the
// second argument goes unused, and a longer result would be cut at 511 characters.
std::string Fmt(const char* f, int a, int b = 0) {
    char buf[512];
    std::snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// Reads the first <total> number out of a raw answer, or -1 when there is none, so the tests can
// compare it with the total the client worked out.
int TotalOf(const std::string& answer) {
    std::smatch m;
    return std::regex_search(answer, m, std::regex("<total>(\\d+)</total>")) ? std::stoi(m[1]) : -1;
}

// Collects every <vid> text of an answer in document order, so index 0 is the record the client
// should put first.
std::vector<std::string> VidsOf(const std::string& answer) {
    std::vector<std::string> out;
    std::regex re("<vid>([^<]*)</vid>");
    for (auto it = std::sregex_iterator(answer.begin(), answer.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// One row per list kind: the list object, its request template, its cache file template, and the
// values the client is expected to have built the list with.
struct ListKind {
    VideoList* list;
    const char* target;  // request after "/openapi-common/", %d = page
    const char* cache;   // cache file under the program folder, %d = page
    // These three values are compared with the list's getters. In this table a maxTotal of 50
    // marks exactly the rows the client treats as rankings.
    int rssType, maxTotal, period;
    const wchar_t* subTitle;
};

// Addresses as the web API's documentation writes them, byte for byte.
const ListKind kKinds[] = {
    {&g_listHot, "getTopVideos?pid=4f7be1c09a2d6e53&pz=10&pg=%d&rt=1&f=8&seg=1&rp=1", "Xml/recommend_%d.xml", 123, 100, 0, L"热点推荐"},
    {&g_listNews, "listChannelVideos?pid=4f7be1c09a2d6e53&cid=91&pg=%d&pz=10&rt=1&f=8&seg=1&rp=1", "Xml/news_%d.xml", 111, 100, 0, L"资讯频道"},
    {&g_listOriginal, "listChannelVideos?pid=4f7be1c09a2d6e53&cid=92&pg=%d&pz=10&rt=1&f=8&seg=1&rp=1", "Xml/original_%d.xml", 112, 100, 0, L"原创频道"},
    {&g_listMusic, "listChannelVideos?pid=4f7be1c09a2d6e53&cid=95&pg=%d&pz=10&rt=1&f=8&seg=1&rp=1", "Xml/music_%d.xml", 113, 100, 0, L"音乐频道"},
    {&g_listSport, "listChannelVideos?pid=4f7be1c09a2d6e53&cid=98&pg=%d&pz=10&rt=1&f=8&seg=1&rp=1", "Xml/sport_%d.xml", 114, 100, 0, L"体育频道"},
    {&g_listFunny, "listChannelVideos?pid=4f7be1c09a2d6e53&cid=94&pg=%d&pz=10&rt=1&f=8&seg=1&rp=1", "Xml/funny_%d.xml", 115, 100, 0, L"搞笑频道"},
    {&g_listMostPlayedToday, "getVideosOrderByPv?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=1&seg=1&rp=1", "Xml/mostviewed_1_%d.xml", 126, 50, 1, L"今日最多播放"},
    {&g_listMostPlayedWeek, "getVideosOrderByPv?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=2&seg=1&rp=1", "Xml/mostviewed_2_%d.xml", 126, 50, 2, L"本周最多播放"},
    {&g_listMostPlayedMonth, "getVideosOrderByPv?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=3&seg=1&rp=1", "Xml/mostviewed_3_%d.xml", 126, 50, 3, L"本月最多播放"},
    {&g_listMostFavToday, "getVideosOrderByFav?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=1&seg=1&rp=1", "Xml/mostfav_1_%d.xml", 128, 50, 1, L"今日最多收藏"},
    {&g_listMostFavWeek, "getVideosOrderByFav?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=2&seg=1&rp=1", "Xml/mostfav_2_%d.xml", 128, 50, 2, L"本周最多收藏"},
    {&g_listMostFavMonth, "getVideosOrderByFav?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=3&seg=1&rp=1", "Xml/mostfav_3_%d.xml", 128, 50, 3, L"本月最多收藏"},
    {&g_listMostCommentToday, "getVideosOrderByRel?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=1&seg=1&rp=1", "Xml/mostcomment_1_%d.xml", 127, 50, 1, L"今日最多评论"},
    {&g_listMostCommentWeek, "getVideosOrderByRel?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=2&seg=1&rp=1", "Xml/mostcomment_2_%d.xml", 127, 50, 2, L"本周最多评论"},
    {&g_listMostCommentMonth, "getVideosOrderByRel?pid=4f7be1c09a2d6e53&pg=%d&pz=10&rt=1&f=8&pd=3&seg=1&rp=1", "Xml/mostcomment_3_%d.xml", 127, 50, 3, L"本月最多评论"},
};

// Fixture for every list test. env is one process-wide client environment, and Begin and End
// bracket each test with it.
struct ListTest : ::testing::Test {
    ClientEnv& env = ClientEnv::Get();
    // Every list, search included, is emptied and the search box is blanked, so results from an
    // earlier test cannot leak into this test's counts or cache checks.
    void SetUp() override {
        env.Begin();
        for (auto& k : kKinds) ResetList(k.list);
        ResetList(&g_listSearch);
        SetWindowTextW(g_hSearchEdit, L"");
    }
    void TearDown() override { env.End(); }
    // Asks the sample service directly for one page of a kind, bypassing the client, to learn what
    // the client should end up holding.
    std::string Answer(const ListKind& k, int page) { return env.service().Get("/openapi-common/" + Fmt(k.target, page)); }
};

// The fifteen table rows plus the search list make the sixteen lists. Search is checked on its own
// because it has no row in kKinds.
TEST_F(ListTest, TheSixteenListsAreBuiltAsListed) {
    EXPECT_EQ(g_listSearch.rssType, 124);
    EXPECT_EQ(g_listSearch.title, L"搜索结果");
    EXPECT_TRUE(g_listSearch.subTitle.IsEmpty());
    EXPECT_EQ(g_listSearch.maxTotal, 100);
    for (const ListKind& k : kKinds) {
        EXPECT_EQ(GetRssType(k.list), k.rssType);
        EXPECT_EQ(k.list->maxTotal, k.maxTotal);
        EXPECT_EQ(GetPeriod(k.list), k.period);
        // The ranking flag follows the cap: the rows capped at 50 are rankings, and they also
        // share the ranking title.
        EXPECT_EQ(IsRanking(k.list), k.maxTotal == 50 ? 1 : 0);
        EXPECT_EQ(GetSubTitle(k.list), k.subTitle);
        EXPECT_EQ(k.list->pageSize, 10);
        if (k.maxTotal == 50) {
            EXPECT_EQ(GetTitle(k.list), L"排行榜");
        }
    }
}

// For each kind, the first page fixes the expected size as the service's total capped at maxTotal.
// For example, a service total of 347 on a channel list gives 100.
TEST_F(ListTest, EveryKindPagesToCompleteness) {
    for (const ListKind& k : kKinds) {
        SCOPED_TRACE(k.target);
        std::string first = Answer(k, 1);
        int serviceTotal = TotalOf(first);
        ASSERT_GT(serviceTotal, 0);
        int expected = std::min(serviceTotal, k.maxTotal);
        // Clears the service's record of the direct request above, so the later request count sees
        // only the client's own requests.
        env.service().Get("/control/reset");

        // Loading page 1 must fill the list, set the capped total, put the service's first vid
        // first, and write that page's cache file.
        ASSERT_EQ(ShowMe(k.list, 1), 0);
        EXPECT_EQ(k.list->pagesLoaded, 1);
        EXPECT_EQ(k.list->total, expected);
        ASSERT_FALSE(GetItems(k.list).empty());
        EXPECT_EQ(platform::WideToUtf8(GetItems(k.list)[0].vid.str()), VidsOf(first)[0]);
        EXPECT_TRUE(env.dir().Exists(Fmt(k.cache, 1)));
        EXPECT_EQ(ShowMe(k.list, 1), 0) << "a list with items is shown from memory";

        int rounds = 0, r = 0;
        // LengthenMe returns 0 while it appends a page and 1 once the list is complete. The loop
        // stops at the first non-zero result or after 20 rounds, so a list that never completes
        // cannot hang the test.
        while ((r = LengthenMe(k.list)) == 0 && ++rounds < 20) {}
        EXPECT_EQ(r, 1);
        EXPECT_EQ(IsComplete(k.list), 1);
        EXPECT_EQ(static_cast<int>(GetItems(k.list).size()), expected);
        // Rounds up to whole pages of ten: 100 items need 10 pages, 50 need 5, and 47 would also
        // need 5.
        int pages = (expected + 9) / 10;
        EXPECT_EQ(k.list->pagesLoaded, pages);
        auto seen = env.RequestsWith("/openapi-common/");
        // Expects exactly one request per page, in page order. The final 1 from LengthenMe must
        // come without asking the service again.
        ASSERT_EQ(static_cast<int>(seen.size()), pages) << "one request per page, none once complete";
        for (int p = 1; p <= pages; ++p) {
            EXPECT_EQ(seen[p - 1], "GET /openapi-common/" + Fmt(k.target, p));
            EXPECT_TRUE(env.dir().Exists(Fmt(k.cache, p))) << Fmt(k.cache, p);
        }
        // Counting distinct vids catches a page that was appended twice, because each page of the
        // sample service carries its own ids.
        std::set<CStringW> vids;
        for (auto& v : GetItems(k.list)) vids.insert(v.vid);
        EXPECT_EQ(static_cast<int>(vids.size()), expected) << "no page read twice";
    }
}

// kKinds[8] is the month-by-views list. The service holds more than fifty for it, yet the list
// stops at its cap.
TEST_F(ListTest, RankingTotalIsCappedAtFifty) {
    const ListKind& month = kKinds[8];
    ASSERT_GT(TotalOf(Answer(month, 1)), 50) << "the service has more than fifty this month";
    env.service().Get("/control/reset");
    ASSERT_EQ(ShowMe(month.list, 1), 0);
    EXPECT_EQ(month.list->total, 50);
    // Pages 2 to 5 each append ten items and return 0. The fifth call finds 50 items held and
    // returns 1 without a request, so the service sees five requests in all.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(LengthenMe(month.list), 0);
    EXPECT_EQ(GetItems(month.list).size(), 50u);
    EXPECT_EQ(LengthenMe(month.list), 1);
    EXPECT_EQ(env.RequestsWith("getVideosOrderByPv").size(), 5u);
    // The week's second page: pd=2 and the cache file "mostviewed_2_2.xml".
    EXPECT_TRUE(env.dir().Exists("Xml/mostviewed_3_5.xml"));
}

// Search takes its keyword from the search box's window text and sends it percent-encoded in the
// request.
TEST_F(ListTest, SearchStartsAfreshWithTheEncodedKeyword) {
    SetWindowTextW(g_hSearchEdit, L"猫咪");
    ASSERT_EQ(ShowMe(&g_listSearch, 1), 0);
    auto seen = env.RequestsWith("searchVideos");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0],
              "GET /openapi-common/searchVideos?pid=4f7be1c09a2d6e53&keyword=%E7%8C%AB%E5%92%AA&pg=1&pz=10&rt=1&f=8&seg=1&rp=1");
    // substr(4) drops the "GET " prefix of the recorded request, so the same path can be asked for
    // again directly.
    std::string answer = env.service().Get(seen[0].substr(4));
    EXPECT_EQ(g_listSearch.total, TotalOf(answer));
    EXPECT_EQ(GetItems(&g_listSearch).size(), VidsOf(answer).size());
    EXPECT_TRUE(env.dir().Exists("Xml/search.xml"));
    // Clears the record so that the second search's request count starts from zero.
    env.service().Get("/control/reset");

    // A new keyword starts again at page 1 and replaces the earlier results instead of appending
    // to them. The space between the two words is sent as '+'.
    SetWindowTextW(g_hSearchEdit, L"猫咪 幕后");
    ASSERT_EQ(ShowMe(&g_listSearch, 1), 0);
    seen = env.RequestsWith("searchVideos");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("&keyword=%E7%8C%AB%E5%92%AA+%E5%B9%95%E5%90%8E&pg=1&"), std::string::npos) << seen[0];
    EXPECT_EQ(g_listSearch.pagesLoaded, 1);
    EXPECT_EQ(GetItems(&g_listSearch).size(), 1u) << "the earlier results are gone";
    EXPECT_EQ(GetItems(&g_listSearch)[0].title, L"猫咪幕后花絮");
}

TEST_F(ListTest, AnswersWithoutTotalOrItems) {
    // No total: the page's records are the total, so the list is complete.
    env.service().QueueFault("nototal", 1, "getTopVideos");
    ASSERT_EQ(ShowMe(&g_listHot, 1), 0);
    EXPECT_EQ(g_listHot.total, 10);
    EXPECT_EQ(IsComplete(&g_listHot), 1);
    // A complete list asks for nothing more: LengthenMe returns 1 at once.
    EXPECT_EQ(LengthenMe(&g_listHot), 1);

    // An empty second page ends the list at what it holds.
    ASSERT_EQ(ShowMe(&g_listNews, 1), 0);
    // Before the fault the news list is still open, because its total of 100 exceeds the ten items
    // loaded.
    ASSERT_EQ(IsComplete(&g_listNews), 0);
    env.service().QueueFault("empty", 1, "cid=91&pg=2");
    // The empty page 2 counts as read. LengthenMe returns 0, the total drops to the ten items
    // held, and no page is counted.
    EXPECT_EQ(LengthenMe(&g_listNews), 0);
    EXPECT_EQ(g_listNews.total, 10);
    EXPECT_EQ(g_listNews.pagesLoaded, 1);
    EXPECT_EQ(LengthenMe(&g_listNews), 1);
    // Only two requests are made, page 1 and the empty page 2; the last LengthenMe asked for
    // nothing.
    EXPECT_EQ(env.RequestsWith("cid=91").size(), 2u);
}

TEST_F(ListTest, FailedThirdPageLeavesTwoPages) {
    ASSERT_EQ(ShowMe(&g_listHot, 1), 0);
    ASSERT_EQ(LengthenMe(&g_listHot), 0);
    // Both the try and the retry after reconnecting are cut off.
    env.service().QueueFault("drop", 2, "pg=3");
    // A failed page returns -1 and leaves the two pages already loaded, 20 items, untouched.
    EXPECT_EQ(LengthenMe(&g_listHot), -1);
    EXPECT_EQ(g_listHot.pagesLoaded, 2);
    EXPECT_EQ(GetItems(&g_listHot).size(), 20u);
    // The failure is logged, and exactly one message box is raised for the whole failed load
    // rather than one per try.
    EXPECT_GE(env.LogCount("DownloadEx failed"), 1);
    EXPECT_EQ(env.Boxes().size(), 1u) << "lists ask for the message box";

    // A page that is not XML is a failed read; an error page too.
    ResetList(&g_listMusic);
    env.service().QueueFault("malformed", 1, "cid=95");
    EXPECT_EQ(ShowMe(&g_listMusic, 1), -1);
    EXPECT_GE(env.LogCount("parse xml failed, wXMLUrlFormat=http://"), 1);
    EXPECT_GE(env.LogCount("ShowMe error : result=-1"), 1);
    // A well-formed answer whose status reports failure is refused the same way and leaves the
    // list empty.
    env.service().QueueFault("failstatus", 1, "cid=95");
    ResetList(&g_listMusic);
    EXPECT_EQ(ShowMe(&g_listMusic, 1), -1);
    EXPECT_TRUE(GetItems(&g_listMusic).empty());
}

// A second ShowMe argument of 0 makes it read the page's cache file instead of the network, except
// for search.
TEST_F(ListTest, OfflineReadsTheCacheButNeverForSearch) {
    // Loads online first and records the vids in order, then resets and reloads offline from the
    // file that load wrote.
    ASSERT_EQ(ShowMe(&g_listOriginal, 1), 0);
    std::vector<CStringW> online;
    for (auto& v : GetItems(&g_listOriginal)) online.push_back(v.vid);
    ResetList(&g_listOriginal);
    env.service().Get("/control/reset");
    ASSERT_EQ(ShowMe(&g_listOriginal, 0), 0);
    std::vector<CStringW> cached;
    for (auto& v : GetItems(&g_listOriginal)) cached.push_back(v.vid);
    // The offline list matches the online one item for item, and no request was made.
    EXPECT_EQ(cached, online);
    EXPECT_TRUE(env.RequestsWith("/openapi-common/").empty());

    // After an online search its cache file exists, yet an offline search returns 0 with no items
    // and leaves the list open.
    SetWindowTextW(g_hSearchEdit, L"猫咪");
    ASSERT_EQ(ShowMe(&g_listSearch, 1), 0);
    ASSERT_TRUE(env.dir().Exists("Xml/search.xml"));
    env.service().Get("/control/reset");
    EXPECT_EQ(ShowMe(&g_listSearch, 0), 0);
    EXPECT_TRUE(GetItems(&g_listSearch).empty());
    EXPECT_EQ(IsComplete(&g_listSearch), 0) << "nothing was answered";

    // No cache file: no records, and the list stays open for the network.
    std::filesystem::remove_all(env.dir().path() + "/Xml/sport_1.xml");
    EXPECT_EQ(ShowMe(&g_listSport, 0), 0);
    EXPECT_TRUE(GetItems(&g_listSport).empty());
    EXPECT_EQ(IsComplete(&g_listSport), 0);
    EXPECT_TRUE(env.RequestsWith("/openapi-common/").empty());
    ASSERT_EQ(ShowMe(&g_listSport, 1), 0);
    EXPECT_EQ(GetItems(&g_listSport).size(), 10u) << "back online, the first page loads";
}

// Only an answer that was read ends a list: a page that failed in any way leaves it open,
// and the same page is asked for again and appended once it comes.
TEST_F(ListTest, FailedPagesNeverEndTheList) {
    // Each fault kind is applied first to page 1 and then to a later page. In both cases the
    // failure must leave the list as it was before the load.
    const char* faults[] = {"drop", "status:500", "status:404", "malformed", "failstatus"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        ResetList(&g_listNews);
        env.Reset();
        // The first page: both the try and the retry after reconnecting fail.
        env.service().QueueFault(fault, 2, "cid=91&pg=1");
        // A failed first page returns -1 and leaves the list exactly as reset: no items, still
        // open, and the total still at the cap of 100.
        EXPECT_EQ(ShowMe(&g_listNews, 1), -1);
        env.service().Get("/control/fault");  // a fault the retry did not take goes
        EXPECT_TRUE(GetItems(&g_listNews).empty());
        EXPECT_EQ(IsComplete(&g_listNews), 0);
        EXPECT_EQ(g_listNews.total, 100);
        // The same first page then loads on the next call, with no fault queued.
        ASSERT_EQ(ShowMe(&g_listNews, 1), 0);
        ASSERT_EQ(GetItems(&g_listNews).size(), 10u);

        // A later page.
        env.service().QueueFault(fault, 2, "cid=91&pg=2");
        // A failed later page keeps page one's ten items and one counted page. The next LengthenMe
        // asks for page 2 again and appends it, giving 20.
        EXPECT_EQ(LengthenMe(&g_listNews), -1);
        env.service().Get("/control/fault");
        EXPECT_EQ(GetItems(&g_listNews).size(), 10u);
        EXPECT_EQ(g_listNews.pagesLoaded, 1);
        EXPECT_EQ(IsComplete(&g_listNews), 0);
        EXPECT_EQ(LengthenMe(&g_listNews), 0);
        EXPECT_EQ(GetItems(&g_listNews).size(), 20u);
        auto seen = env.RequestsWith("cid=91");
        // There are at least four requests: page 1 failing and then succeeding, and page 2 failing
        // and then succeeding. Retries can add more, but the last request must be for page 2.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_NE(seen.back().find("&pg=2&"), std::string::npos) << "the failed page is asked for again";
    }
}

// An error answer, or one cut short, is a failed download: after its retry nothing of it
// is in the answer cache, neither as the page nor as the file it came through.
TEST_F(ListTest, AFailedAnswerLeavesNoFileInTheCache) {
    // For each error or cut-off answer the Xml folder is emptied first, so any file found
    // afterwards was left by this load.
    for (const char* fault : {"status:500", "status:404", "status:503", "drop"}) {
        SCOPED_TRACE(fault);
        ResetList(&g_listHot);
        env.Reset();
        std::filesystem::remove_all(env.dir().path() + "/Xml");
        std::filesystem::create_directories(env.dir().path() + "/Xml");
        // The count is taken before the load. The try and the retry together must log "DownloadEx
        // failed" once, not twice.
        int failed = env.LogCount("DownloadEx failed");
        env.service().QueueFault(fault, 2, "getTopVideos");
        EXPECT_EQ(ShowMe(&g_listHot, 1), -1);
        EXPECT_EQ(env.RequestsWith("getTopVideos").size(), 2u) << "the try and the retry";
        EXPECT_EQ(env.LogCount("DownloadEx failed"), failed + 1);
        EXPECT_EQ(env.Boxes().size(), 1u);
        EXPECT_TRUE(std::filesystem::is_empty(env.dir().path() + "/Xml"));
        EXPECT_TRUE(GetItems(&g_listHot).empty());
    }
}

// An answer that cannot be read (a page of HTML with a success status, XML cut short, a
// list that says it failed) is read where it came and never reaches the answer cache:
// there is no cache file for it afterwards, an earlier answer of that page stays as it
// was, and nothing of it is left in the Xml folder.
TEST_F(ListTest, AnAnswerThatCannotBeReadIsNotKept) {
    // Three unreadable answers are crossed with two lists and with or without an earlier good
    // answer, making twelve rounds. The keyword is set in each round because ResetList does not
    // touch the search box.
    const char* faults[] = {"status:200", "malformed", "failstatus"};
    struct Kind {
        VideoList* list;
        const char* match;
        const char* cache;
    } kinds[] = {{&g_listHot, "getTopVideos", "recommend_1.xml"}, {&g_listSearch, "searchVideos", "search.xml"}};
    for (const Kind& k : kinds) {
        for (const char* fault : faults) {
            for (bool earlier : {false, true}) {
                SCOPED_TRACE(std::string(k.match) + ", " + fault + (earlier ? ", over an earlier answer" : ""));
                ResetList(k.list);
                env.Reset();
                SetWindowTextW(g_hSearchEdit, L"猫咪");
                std::filesystem::remove_all(env.dir().path() + "/Xml");
                std::filesystem::create_directories(env.dir().path() + "/Xml");
                std::string kept;
                // With an earlier answer, a good page is loaded first and its cache file's bytes
                // are kept. That lets the test show the later failure leaves them byte for byte.
                if (earlier) {
                    ASSERT_EQ(ShowMe(k.list, 1), 0);
                    kept = env.dir().Read(std::string("Xml/") + k.cache);
                    ASSERT_NE(kept.find("<status>success</status>"), std::string::npos);
                    ResetList(k.list);
                }
                // Exactly one parse failure must be logged for each unreadable answer.
                const int unread = env.LogCount("parse xml failed, wXMLUrlFormat=http://");
                env.service().QueueFault(fault, 1, k.match);
                EXPECT_EQ(ShowMe(k.list, 1), -1);
                EXPECT_EQ(env.LogCount("parse xml failed, wXMLUrlFormat=http://"), unread + 1);
                EXPECT_TRUE(GetItems(k.list).empty());
                EXPECT_TRUE(k.list->pageItems.empty());
                EXPECT_EQ(IsComplete(k.list), 0) << "the list stays open for the next load";
                std::vector<std::string> files;
                for (auto& e : std::filesystem::directory_iterator(env.dir().path() + "/Xml"))
                    files.push_back(e.path().filename().string());
                if (earlier) {
                    // Only the earlier cache file may remain, under its own name and with its
                    // earlier bytes.
                    EXPECT_EQ(files, std::vector<std::string>{k.cache});
                    EXPECT_EQ(env.dir().Read(std::string("Xml/") + k.cache), kept);
                } else {
                    // The streamed message is evaluated only when the expectation fails, that is
                    // when files is not empty, so front() is valid there.
                    EXPECT_TRUE(files.empty()) << files.front();
                }
                // Offline, the home list shows the earlier answer, or none.
                if (k.list == &g_listHot) {
                    ResetList(k.list);
                    EXPECT_EQ(ShowMe(k.list, 0), 0);
                    EXPECT_EQ(GetItems(k.list).size(), earlier ? 10u : 0u);
                }
            }
        }
    }
}

// A list answer is fetched only as far as the answer reader reads (32 MiB): a longer one
// stops there as a failed download, announced or not, and is not asked for again.
TEST_F(ListTest, AListAnswerStopsAtTheReadersLimit) {
    // 32u << 20 is 33554432 bytes, the figure the reader's log line reports.
    const size_t limit = 32u << 20;
    const std::string answer = env.service().Get(
        "/openapi-common/getTopVideos?pid=4f7be1c09a2d6e53&pz=10&pg=1&rt=1&f=8&seg=1&rp=1");
    // The padding goes before the closing </channel>, so the answer stays well-formed XML at any
    // size.
    const size_t close = answer.rfind("</channel>");
    ASSERT_NE(close, std::string::npos);
    // The answer made `size` bytes long by a comment before its end.
    auto padded = [&](size_t size) {
        // The comment adds 7 marker bytes plus size - answer.size() - 7 filler bytes, so the
        // result is exactly size bytes. For example, a 3000-byte answer padded to 4000 gets 993
        // x's.
        std::string comment = "<!--" + std::string(size - answer.size() - 7, 'x') + "-->";
        return answer.substr(0, close) + comment + answer.substr(close);
    };
    // Each case sets the answer's length and whether a Content-Length announces it. read says
    // whether the client must keep the answer.
    struct Case {
        const char* name;
        size_t size;  // 0: endless
        bool announced, read;
        bool retried = false;  // first a failed try (an error answer), then the answer
    } cases[] = {
        {"the limit, announced", limit, true, true},
        {"the limit, not announced", limit, false, true},
        {"a byte more, announced", limit + 1, true, false},
        {"a byte more, not announced", limit + 1, false, false},
        {"endless", 0, false, false},
        {"a byte more, on the retry", limit + 1, false, false, true},
    };
    // The destructor points the client back at the environment's host when the test leaves scope,
    // early ASSERT returns included, so later tests reach the sample service again.
    struct Host {
        ~Host() { SetApiHost(platform::Utf8ToWide(ClientEnv::Get().host()).c_str()); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetList(&g_listHot);
        std::filesystem::remove_all(env.dir().path() + "/Xml");
        std::filesystem::create_directories(env.dir().path() + "/Xml");
        // The endless case has no body here; its data is streamed in the handler below.
        const std::string body = c.size ? padded(c.size) : std::string();
        std::atomic<size_t> sent{0};
        testing_support::RawServer server(
            [&](int fd, const std::string&, int index) {
                // In the retried case the first request gets a 503 with an empty body, so the
                // oversized answer arrives only on the retry.
                if (c.retried && index == 0) {
                    testing_support::RawServer::SendAll(
                        fd, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
                std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n";
                // Content-Length is sent only in the announced cases. Otherwise the body ends when
                // the server closes the connection.
                if (c.announced) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
                if (!testing_support::RawServer::SendAll(fd, head + "Connection: close\r\n\r\n")) return;
                if (c.size) {
                    // sent is set only after the whole body has gone out. If the client stops
                    // reading, SendAll fails and sent stays 0.
                    if (testing_support::RawServer::SendAll(fd, body)) sent = body.size();
                    return;
                }
                // An answer with no end, until the client has gone (at most 256 MiB).
                const std::string chunk(1 << 16, ' ');
                while (sent < (256u << 20) && testing_support::RawServer::SendAll(fd, chunk)) sent += chunk.size();
            },
            4);
        // Points the client at the raw server's local port for this case.
        ASSERT_EQ(SetApiHost(platform::Utf8ToWide("127.0.0.1:" + std::to_string(server.port())).c_str()), 0);
        const int tooLarge = env.LogCount("answer too large : limit=33554432");
        const int result = ShowMe(&g_listHot, 1);
        if (c.read) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(GetItems(&g_listHot).size(), 10u);
            // An answer of exactly the limit is kept whole: its cache file is 33554432 bytes long
            // and nothing is logged as too large.
            EXPECT_EQ(std::filesystem::file_size(env.dir().path() + "/Xml/recommend_1.xml"), c.size);
            EXPECT_EQ(env.LogCount("answer too large"), tooLarge);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(GetItems(&g_listHot).empty());
        // One byte over the limit logs once, and the load fails with no items.
        EXPECT_EQ(env.LogCount("answer too large : limit=33554432"), tooLarge + 1);
        // A request after the 503 try is expected, but the oversized answer itself must never be
        // asked for again.
        EXPECT_EQ(server.requests().size(), c.retried ? 2u : 1u) << "a longer answer is not asked for again";
        EXPECT_TRUE(std::filesystem::is_empty(env.dir().path() + "/Xml")) << "nothing of it stays";
        if (!c.size) {
            // The endless stream must stop within 16 MiB past the limit. That shows the client
            // stopped reading rather than draining the server's full 256 MiB.
            EXPECT_LT(sent.load(), limit + (16u << 20)) << "the download did not stop at the limit";
        }
        if (c.announced) {
            // When the announced length is too long, the client must refuse before taking the
            // body, so the server never finishes sending it.
            EXPECT_EQ(sent.load(), 0u) << "an answer announced too long was read";
        }
    }
}

// Clearing g_running under its critical section tells the client the program is closing. The
// page's download still runs, but the copy into the cache is cancelled and logged.
TEST_F(ListTest, ClosingProgramCancelsTheCopy) {
    std::filesystem::remove_all(env.dir().path() + "/Xml/funny_1.xml");
    EnterCriticalSection(&g_csRunning);
    g_running = 0;
    LeaveCriticalSection(&g_csRunning);
    EXPECT_EQ(ShowMe(&g_listFunny, 1), -1);
    EXPECT_EQ(env.RequestsWith("cid=94").size(), 1u) << "the download still ran";
    EXPECT_FALSE(env.dir().Exists("Xml/funny_1.xml"));
    EXPECT_GE(env.LogCount("NOTICE"), 1);
    EXPECT_GE(env.LogCount("cancel copy"), 1);
    EXPECT_TRUE(GetItems(&g_listFunny).empty());
    EXPECT_TRUE(g_listFunny.pageItems.empty()) << "no page was read";
    EXPECT_EQ(g_listFunny.total, 100) << "the list is unchanged";
    EXPECT_EQ(g_listFunny.pagesLoaded, 0);
    EXPECT_FALSE(env.dir().Exists("Xml/temp.xml")) << "nothing of the answer stays";
}

TEST_F(ListTest, FailedCacheCopyKeepsTheError) {
    // A folder where the cache file should be makes the copy fail.
    std::filesystem::create_directories(env.dir().path() + "/Xml/recommend_1.xml");
    EXPECT_EQ(ShowMe(&g_listHot, 1), -1);
    // The failed copy leaves a nonzero lastError on the list and logs the errno, while the items,
    // page items and total stay as reset.
    EXPECT_NE(g_listHot.lastError, 0);
    EXPECT_GE(env.LogCount("CopyFile failed, errno="), 1);
    EXPECT_TRUE(GetItems(&g_listHot).empty());
    EXPECT_TRUE(g_listHot.pageItems.empty()) << "no page was read";
    EXPECT_EQ(g_listHot.total, 100);
    EXPECT_FALSE(env.dir().Exists("Xml/temp.xml"));
    // The folder is removed so it no longer stands where the cache file goes.
    std::filesystem::remove_all(env.dir().path() + "/Xml/recommend_1.xml");
}

// Builds the related-videos request for a vid with a page size of 4, then fetches and parses it
// with the same download and parse functions that lists use.
TEST_F(ListTest, RelatedVideosAndVersionAddresses) {
    CStringW url, path;
    ASSERT_EQ(BuildRelatedVideosRequest(L"lv3f2a0000", 4, url, path), 0);
    EXPECT_EQ(platform::WideToUtf8(url.str()),
              "http://" + env.host() + "/openapi-common/relatedVideos?pid=4f7be1c09a2d6e53&vid=lv3f2a0000&pz=4&rt=1&f=8&seg=1&rp=1");
    // The cache path is the Xml folder under the program folder, with a file name made from the
    // vid.
    EXPECT_EQ(path, CStringW(std::wstring(g_appDir) + L"\\Xml\\RelVideo_lv3f2a0000.xml"));
    CStringA none;
    ASSERT_EQ(DownloadEx(&g_downloader, url, nullptr, path, 0, 0, none, 1), 0);
    std::vector<VideoItem> related;
    int total = 0;
    // The parsed answer holds four records, matching pz=4 in the request.
    ASSERT_EQ(GetVideoList(path, related, total, 100), 0);
    EXPECT_EQ(related.size(), 4u);

    // The version request takes no vid, and its answer is cached as Update.xml.
    ASSERT_EQ(BuildVersionRequest(url, path), 0);
    EXPECT_EQ(platform::WideToUtf8(url.str()),
              "http://" + env.host() + "/openapi-common/getVersionInfo?pid=4f7be1c09a2d6e53&ver=v1.01.15.06007");
    EXPECT_EQ(path, CStringW(std::wstring(g_appDir) + L"\\Xml\\Update.xml"));
    ASSERT_EQ(DownloadEx(&g_downloader, url, nullptr, path, 0, 1, none, 1), 0);
    UpdateInfo info;
    // The sample service's version answer parses with type 0.
    ASSERT_EQ(GetUpdateInfo(path, info), 0);
    EXPECT_EQ(info.type, 0);
}

// Percent-decoding as URLs have it: what a name made from a text reads back as.
std::string PercentDecoded(const std::string& name) {
    // Decodes %XX only when two hex digits follow, so "a%2Fb" reads as "a/b" while a trailing
    // "50%" stays as it is.
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // With "%2F" as the last three characters, i is size-3 and i+2 is size-1, which is still
        // inside the string.
        if (name[i] == '%' && i + 2 < name.size() && std::isxdigit(static_cast<unsigned char>(name[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2]))) {
            out += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// These ids contain separators, parent references, leading or trailing dots, characters Windows
// forbids in file names, a percent sign and white space.
const wchar_t* const kHostileIds[] = {
    L"..\\..\\evil", L"../../etc/passwd", L"..", L".", L".hidden", L"trailing.", L"a/b\\c:d*e?f\"g<h>i|j",
    L"视频..1", L"50%", L"a b", L"x\ty",
};

// SafeFileNamePart keeps letters, digits, '-', '_' and inner dots, and percent-encodes the other
// bytes of the UTF-8 form, as the cases below show.
TEST_F(ListTest, ServiceTextsNeverLeaveTheirFolder) {
    struct Case {
        const wchar_t* vid;
        const wchar_t* name;
    } cases[] = {
        {L"lv3f2a0000", L"lv3f2a0000"},  // ids of letters and digits keep their names
        {L"XMTk2-_09", L"XMTk2-_09"},
        {L"v1.01.16.00001", L"v1.01.16.00001"},
        {L"视频", L"%E8%A7%86%E9%A2%91"},  // the bytes of its UTF-8 form
        {L"a/b", L"a%2Fb"},
        {L"a b%", L"a%20b%25"},
        {L"a:b", L"a%3Ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileNamePart(c.vid), CStringW(c.name)) << c.vid;
    // For each id in kHostileIds, the name must decode back to the id exactly, so distinct ids
    // stay distinct. It must hold only the allowed characters, contain no "..", and neither start
    // nor end with a dot. The related-videos cache path must also sit directly in the Xml folder.
    for (const wchar_t* vid : kHostileIds) {
        std::string name = platform::WideToUtf8(SafeFileNamePart(vid).str());
        SCOPED_TRACE(name);
        EXPECT_EQ(PercentDecoded(name), platform::WideToUtf8(vid)) << "the name reads back as the id";
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.%"),
                  std::string::npos);
        EXPECT_EQ(name.find(".."), std::string::npos);
        EXPECT_NE(name.front(), '.');
        EXPECT_NE(name.back(), '.');
        CStringW url, path;
        ASSERT_EQ(BuildRelatedVideosRequest(vid, 4, url, path), 0);
        std::filesystem::path native = platform::ToNativePath(path);
        EXPECT_EQ(native.parent_path(), std::filesystem::path(env.dir().path()) / "Xml") << native;
    }
    // The id stays one query value, and never reads as a directive of the URL template.
    CStringW url, path;
    // A vid that carries a format directive, an ampersand, a fragment mark and a space must appear
    // fully encoded as one vid value, followed by the request's own pz=4.
    ASSERT_EQ(BuildRelatedVideosRequest(L"a%sb&pz=99#x y", 4, url, path), 0);
    EXPECT_NE(url.Find(L"&vid=a%25sb%26pz=99%23x%20y&pz=4&"), -1) << url.GetString();

    // The service's own ids, made hostile.
    env.service().QueueFault("badvid", 1, "cid=92");
    // The badvid fault makes the service's first record carry an id that starts with ..\..\, and
    // its cache path must still land in the Xml folder.
    ASSERT_EQ(ShowMe(&g_listOriginal, 1), 0);
    ASSERT_FALSE(GetItems(&g_listOriginal).empty());
    CStringW vid = GetItems(&g_listOriginal)[0].vid;
    EXPECT_EQ(vid.Left(6), L"..\\..\\");
    ASSERT_EQ(BuildRelatedVideosRequest(vid, 4, url, path), 0);
    EXPECT_EQ(std::filesystem::path(platform::ToNativePath(path)).parent_path(),
              std::filesystem::path(env.dir().path()) / "Xml");
}

// Ids that a name-mangling mapping would fold together each keep a cache file of their own.
TEST_F(ListTest, DistinctIdsGiveDistinctFiles) {
    // Each id's text is written into its own file. If two ids mapped to one path, the later write
    // would overwrite the earlier, and the file count or contents would disagree.
    const wchar_t* ids[] = {L"a/b", L"a_b", L"a\\b", L"a..b", L"a__b", L"a.%2Eb", L"", L"_", L"%00",
                            L"视频..1", L"视频__1", L"a%2Fb", L"a b", L"a+b"};
    std::filesystem::remove_all(env.dir().path() + "/Xml");
    std::filesystem::create_directories(env.dir().path() + "/Xml");
    std::vector<CStringW> paths;
    for (const wchar_t* vid : ids) {
        CStringW url, path;
        ASSERT_EQ(BuildRelatedVideosRequest(vid, 4, url, path), 0) << vid;
        paths.push_back(path);
        std::FILE* f = _wfopen(path, L"wb");
        ASSERT_NE(f, nullptr) << vid;
        std::fputs(platform::WideToUtf8(vid).c_str(), f);
        std::fclose(f);
    }
    size_t files = 0;
    // Only regular files are counted, so one file per id is expected.
    for (auto& e : std::filesystem::directory_iterator(env.dir().path() + "/Xml")) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(ids));
    for (size_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(nettest::ReadAll(platform::ToNativePath(paths[i])), platform::WideToUtf8(ids[i])) << ids[i];
}

// rssType 125 belongs to no known kind. Both the page loader and ShowMe refuse it with -1 and log
// the type, and no request reaches the service.
TEST_F(ListTest, UnknownKindIsRefused) {
    VideoList odd(125, L"x", L"y", 100, 0, 0, 10);
    EXPECT_EQ(LoadListPage(&odd, 1), -1);
    EXPECT_GE(env.LogCount("unknown RSS type : 125"), 1);
    EXPECT_EQ(ShowMe(&odd, 1), -1);
    EXPECT_TRUE(env.RequestsWith("/openapi-common/").empty());
}

// SetApiHost accepts a host name or address with an optional port from 1 to 65535, and nothing
// else. Each refusal returns -1 and leaves the previous host in place, here the last accepted one.
TEST(ApiHost, SettingAcceptsHostAndPortOnly) {
    CStringW before = GetApiHost();
    for (const wchar_t* good : {L"127.0.0.1:18080", L"api.example.test", L"localhost:1", L"a-b.c:65535"}) {
        EXPECT_EQ(SetApiHost(good), 0) << good;
        EXPECT_EQ(GetApiHost(), CStringW(good));
    }
    for (const wchar_t* bad : {L"", L":80", L"host:", L"host:0", L"host:65536", L"host:8x", L"http://host",
                               L"host/path", L"user@host", L"ho st", L"host:80:81", L"h%73"}) {
        EXPECT_EQ(SetApiHost(bad), -1) << bad;
        EXPECT_EQ(GetApiHost(), CStringW(L"a-b.c:65535"));
    }
    EXPECT_EQ(SetApiHost(nullptr), -1);
    // Restores the host that was set before the test.
    SetApiHost(before);
}

}  // namespace
