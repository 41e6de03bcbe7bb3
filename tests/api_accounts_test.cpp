/*
 * Checks how loosely typed account records are read, how a listing is filtered and sorted, and how
 * the paged listing is walked. The first tests feed tables of JSON text to functions that need no
 * server. The walk tests run a client against a fake service that builds each page from the
 * request's page parameter, then read the recorded requests back to see which pages were asked
 * for. Those records pile up during a test, so a second listing in the same test has to be told
 * apart from the first by count.
 */
#include "api/accounts.hpp"

#include "core/json.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace vmer {
namespace {

// Dereferences the parse result without a check, so the text passed in has to be valid JSON.
core::Json J(const std::string& text) { return *core::ParseJSON(text); }

TEST(AccountRecordTest, IdentifierStatusAndName) {
  struct Case {
    const char* account;
    std::string id;
    std::int64_t status;
    std::string name;
    bool identity;
  };
  std::vector<Case> cases = {
      {R"({"platformAccountId":"p1","id":"i1","status":1,"platformAccountName":"N"})", "p1", 1, "N",
       true},
      {R"({"platformAccountId":null,"id":42,"loginStatus":1.9,"name":"","nickname":"nick"})", "42",
       1, "nick", true},
      {R"({"id":1234567,"status":null,"loginStatus":1})", "1.234567e+06", 0, "未命名", true},
      {R"({"platformAccountId":"","status":"1","remark":"r"})", "", 0, "r", true},
      {R"({"platformAuthorId":"author","status":true})", "", 0, "author", false},
      {R"({"nickname":"  ","status":-2.5})", "", -2, "  ", true},
      {R"({"name":null,"remark":""})", "", 0, "未命名", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    core::Json a = J(c.account);
    EXPECT_EQ(api::AccountID(a), c.id);
    EXPECT_EQ(api::AccountStatus(a), c.status);
    EXPECT_EQ(api::AccountName(a), c.name);
    EXPECT_EQ(api::HasAccountIdentity(a), c.identity);
  }
}

// Values that are not positive whole numbers fall through to the next key: page 0 yields to
// currentPage 2.7, read as 2, and size -5 yields to perPage "10". Without a size, hasNext reckons
// with 50 per page although size is reported as 0, so a total of 51 has a next page and 50 has
// none. With no usable total or page count given at all, hasNext stays empty rather than false.
TEST(AccountsPageMetaTest, PagingKeysAndHasNext) {
  struct Case {
    const char* data;
    std::int64_t total, page, size;
    std::optional<bool> hasNext;
  };
  std::vector<Case> cases = {
      {R"({"list":[],"totalSize":120,"page":1,"size":50})", 120, 1, 50, true},
      {R"({"list":[],"totalSize":100,"page":2,"size":50})", 100, 2, 50, false},
      {R"({"totalPage":3,"page":"2","records":[]})", 0, 2, 0, true},
      {R"({"totalPage":3,"current":3})", 0, 3, 0, false},
      {R"({"totalPage":3})", 0, 0, 0, true},
      {R"({"totalSize":"60","pageNum":"+1"})", 60, 1, 0, true},
      {R"({"totalSize":"x","page":0,"currentPage":2.7,"size":-5,"perPage":"10"})", 0, 2, 10, false},
      {R"({"totalSize":51})", 51, 0, 0, true},
      {R"({"totalSize":50})", 50, 0, 0, false},
      {R"({"page":"-2","size":"1e3","limit":" 7"})", 0, 0, 0, std::nullopt},
      {R"({"list":[]})", 0, 0, 0, std::nullopt},
      {R"([1,2])", 0, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto meta = api::ReadAccountsPageMeta(J(c.data));
    EXPECT_EQ(meta.total, c.total);
    EXPECT_EQ(meta.page, c.page);
    EXPECT_EQ(meta.size, c.size);
    EXPECT_EQ(meta.hasNext, c.hasNext);
  }
}

TEST(AccountsFilterTest, OnlineFirstThenNameThenID) {
  api::AccountList accounts = {
      J(R"({"id":"1","status":1,"name":"b"})"),
      J(R"({"id":"2","status":0,"name":"a"})"),
      J(R"({"id":"3","status":1,"name":"A"})"),
  };
  // An empty name and status -1 switch both filters off, leaving only the sort.
  auto sorted = api::FilterAccounts(accounts, "", -1);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(api::AccountID(sorted[0]), "3");
  EXPECT_EQ(api::AccountID(sorted[1]), "1");
  EXPECT_EQ(api::AccountID(sorted[2]), "2");

  // Same name in other letter case: identifier decides; same everything:
  // the listed order stays.
  accounts = {
      J(R"({"id":"B","status":0,"name":"Émile"})"),
      J(R"({"id":"a","status":0,"name":"émile"})"),
      J(R"({"platformAccountId":"x","status":1,"nickname":"z","tag":1})"),
      J(R"({"platformAccountId":"x","status":1,"nickname":"z","tag":2})"),
  };
  // The letter case of É is ignored too, so the two names tie. The identifiers are then compared
  // without case as well: by bytes "B" would come before "a".
  sorted = api::FilterAccounts(accounts, "", -1);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0]["tag"], 1);
  EXPECT_EQ(sorted[1]["tag"], 2);
  EXPECT_EQ(api::AccountID(sorted[2]), "a");
  EXPECT_EQ(api::AccountID(sorted[3]), "B");
}

TEST(AccountsFilterTest, NameAndStatusFilters) {
  api::AccountList accounts = {
      J(R"({"id":"1","status":1,"name":"Coffee Shop"})"),
      J(R"({"id":"2","status":0,"name":"coffee lab"})"),
      J(R"({"id":"3","status":"1","name":"tea"})"),
      J(R"({"id":"4","status":null,"loginStatus":1,"name":"Coffee"})"),
      J(R"({"id":"5","loginStatus":2})"),
  };
  auto ids = [](const api::AccountList& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(api::AccountID(a));
    return out;
  };
  // The name filter is a substring match that respects letter case, unlike the sort.
  EXPECT_EQ(ids(api::FilterAccounts(accounts, "Coffee", -1)), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(ids(api::FilterAccounts(accounts, "coffee", -1)), (std::vector<std::string>{"2"}));
  // Account 4 has a null status and account 3 a status in text; both read as 0 and so match. The
  // order is by name: Coffee, coffee lab, tea.
  EXPECT_EQ(ids(api::FilterAccounts(accounts, "", 0)), (std::vector<std::string>{"4", "2", "3"}));
  // The placeholder for a nameless account can be searched for like a real name.
  EXPECT_EQ(ids(api::FilterAccounts(accounts, "未命名", 2)), (std::vector<std::string>{"5"}));
  EXPECT_TRUE(api::FilterAccounts(accounts, "none", -1).empty());
}

// A service with pages of accounts "a<page>-<n>": every page says more
// follow until the last, and page 3 repeats an account of page 1.
class AccountsWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.service.On("GET", api::kAccountsEndpoint, [](const testing::RecordedRequest& r) {
      // std::stoi throws on a missing or non-numeric value, so the walk has to send page with each
      // request.
      int page = std::stoi(r.Param("page"));
      core::Json list = core::Json::array();
      for (int n = 0; n < 3; ++n) {
        list.push_back({{"platformAccountId", "a" + std::to_string(page) + "-" + std::to_string(n)},
                        {"status", n == 1 ? 1 : 0},
                        {"name", std::string(40, 'x')}});
      }
      if (page == 3) list.push_back({{"platformAccountId", "a1-0"}, {"status", 1}});
      core::Json data = {{"list", list}, {"page", page}, {"totalPage", 4}};
      return testing::Reply::Json(core::Json{{"data", data}}.dump());
    });
  }
  std::vector<std::string> Pages() const {
    std::vector<std::string> pages;
    for (const auto& r : env.service.Requests()) pages.push_back(r.Param("page"));
    return pages;
  }
  // Members are built in this order and destroyed in reverse, so the service environment exists
  // before the client is made and outlives it.
  testing::ServiceEnv env;
  api::Client client = testing::TestClient();
};

// The checks that need a few accounts keep only those, and read the same
// pages the full listing reads.
TEST_F(AccountsWalkTest, KeptAccountsAreFoundOnTheSamePagesAsTheFullListing) {
  auto all = api::AccountsAll(client, "douyin", 50);
  ASSERT_TRUE(all.ok()) << all.error().message;
  // Four pages of three accounts plus the repeat make 13.
  EXPECT_EQ(all->size(), 13u);  // the repeat on page 3 is listed as the service gave it
  auto fullPages = Pages();
  EXPECT_EQ(fullPages, (std::vector<std::string>{"1", "2", "3", "4"}));

  // Marks where the second walk's requests begin, since the full listing has already recorded
  // four.
  std::size_t before = env.service.RequestCount();
  auto kept = api::AccountsKept(client, "douyin", 50,
                                {[](const core::Json& a) {
                                   std::string id = api::AccountID(a);
                                   return id == "a2-1" || id == "a4-0";
                                 },
                                 nullptr});
  ASSERT_TRUE(kept.ok()) << kept.error().message;
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ(api::AccountID((*kept)[0]), "a2-1");
  EXPECT_EQ(api::AccountID((*kept)[1]), "a4-0");
  auto pages = Pages();
  EXPECT_EQ(std::vector<std::string>(pages.begin() + static_cast<long>(before), pages.end()),
            fullPages);
  for (const auto& r : env.service.Requests()) EXPECT_EQ(r.Param("size"), "50");
}

// The gathered listing is held to the answer size cap as one answer is.
TEST_F(AccountsWalkTest, GatheredListingIsHeldToTheAnswerCap) {
  // Page 1 is 312 bytes of JSON, and so is page 2; together they pass 600.
  client.SetMaxAnswerBytes(600);  // each page alone is under it
  auto all = api::AccountsAll(client, "douyin", 50);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message, api::AnswerTooLargeError(600).message);
  // The walk has to stop once the cap is passed, not after fetching all four pages.
  EXPECT_LT(env.service.RequestCount(), 4u);

  // The same client succeeds once the cap is raised, so the earlier failure leaves nothing behind
  // in it.
  client.SetMaxAnswerBytes(1 << 20);
  auto fits = api::AccountsAll(client, "douyin", 50);
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits->size(), 13u);
}

}  // namespace
}  // namespace vmer
