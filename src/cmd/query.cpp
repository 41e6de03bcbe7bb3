// The query command family: read-only lookups of platform resources for an
// account, team members, publish records, data overviews and proxies. Each
// subcommand sends one request and prints the answer's data unchanged.
#include "cmd/commands.hpp"
#include "cmd/runner.hpp"
#include "core/text.hpp"

#include <algorithm>

namespace vmer::cmd {
namespace {

// How a host is told the inputs the lookups share.
std::map<std::string, std::string> QueryInputs() {
  // One map serves all lookups, so it may describe inputs a given lookup does not have. Inputs
  // whose meaning differs between lookups, such as type, are missing here and are added by the
  // code that declares the flag.
  return {
      {"account_id", "the platformAccountId of an account from accounts_list (not its id)"},
      {"query", "search keyword"},
      {"next_page", "the pagination token of the previous answer of this tool"},
      {"platform", "a platform name or key as schema_list shows it"},
  };
}

// The title and the description a host is given for each lookup. A lookup
// answers with the service's data unchanged; an object from it goes into the
// payload field that the schema names.
struct LookupText {
  // Compared with the subcommand's Name(), so it is the bare word without the arguments:
  // "hot-events", not "hot-events <account_id>".
  const char* name;
  const char* title;
  const char* about;
  bool fillsPayload = false;  // its objects go into a payload field
};

// A subcommand without a row here keeps an empty title and description, and a row that matches no
// subcommand is passed over without an error. Renaming a lookup therefore means changing its row
// too.
constexpr LookupText kLookupTexts[] = {
    {"categories", "Query categories", "Categories an account can publish under.", true},
    {"locations", "Query locations", "Locations (POIs) for a post's location field.", true},
    {"music", "Query music", "Music tracks for a post's music field.", true},
    {"music-categories", "Query music categories",
     "Music categories; their id filters query_music."},
    {"goods", "Query goods", "Goods of the account's shop for a post's goods field.", true},
    {"collections", "Query collections", "The account's collections for a post's collection field.",
     true},
    {"miniapps", "Query mini apps", "Mini apps for a post's mini_app field.", true},
    {"syncapps", "Query sync apps", "Apps a post can also be published to (sync_apps field).",
     true},
    {"games", "Query games", "Games a post can link (game field).", true},
    {"hot-events", "Query hot events", "Trending events for a post's hot_event field.", true},
    {"groups", "Query group chats", "Group chats for a post's group field.", true},
    {"activities", "Query activities", "Writing or incentive activities (activity field).", true},
    {"challenges", "Query challenges", "Topics and challenges for a post's challenge field.", true},
    {"members", "Query team members", "Members of the team."},
    {"records", "Query publish records",
     "Recent task sets; each taskSetId is the task_set_id of query_details."},
    {"details", "Query task details",
     "Per-account state of one published task set. Call after publish, with its taskSetId."},
    {"account-overviews", "Query account overviews", "Data overview of accounts."},
    {"content-overviews", "Query content overviews", "Data overview of published works."},
    {"proxies", "Query proxies", "The team's proxies; an id is the proxy_id of accounts_update."},
    {"proxy-areas", "Query proxy areas", "Built-in proxy area codes (kuaidaili_area)."},
};

// Matches the subcommands of q with the table by name and fills in their texts. It sees what is
// registered at the time of the call, so it has to run after the lookups were added.
void DescribeLookups(cli::Command& q) {
  for (const auto& child : q.Children()) {
    for (const LookupText& t : kLookupTexts) {
      // An empty group marks a command that is not offered to hosts, so it gets no texts.
      if (child->Name() != t.name || child->tool.group.empty()) continue;
      child->tool.title = t.title;
      child->tool.about = t.about;
      // Assigned before the sentence below is appended; the other way round the assignment would
      // wipe it out. "categories" ends up with both sentences, "members" with its own alone.
      if (t.fillsPayload) {
        child->tool.about += " Call before validate when the schema asks for such an object.";
      }
    }
  }
}

// A lookup subcommand and the values of its flags.
template <class Flags>
struct Lookup {
  // Both references point into the command tree, so a Lookup can be returned and copied freely:
  // flags declared through any copy reach the same command and the same values.
  cli::Command& cmd;
  Flags& flags;
};

// The context gives the positional arguments and the Flags give the parsed flag values; the
// function sends the request and returns its data.
template <class Flags>
using LookupFunc = std::function<api::Data(const api::Client&, const cli::Context&, const Flags&)>;

// A subcommand whose handler runs one lookup through RunQuery with the
// values of its flags (declared by the caller on the returned command, bound
// to the returned Flags); check, when given, looks at them before anything
// is loaded.
template <class Flags>
Lookup<Flags> AddLookup(cli::Command& parent, const std::string& use, const std::string& shortDesc,
                        cli::Args args, const std::string& action, LookupFunc<Flags> lookup,
                        std::function<core::Status(const Flags&)> check = nullptr) {
  // The tool description is assigned as a whole here, so anything a lookup adds to it, such as the
  // text of its type input, must come after AddLookup has returned.
  auto& cmd = parent.Add(use, shortDesc, args);
  // --keyword is another name of --query: a host is offered one of them.
  cmd.tool = {.group = "query",
              .remote = true,
              .inputs = QueryInputs(),
              .omitFlags = {{"keyword", "query"}}};
  // The values live with the command and not in this function, because the flags write to them and
  // the handler reads them long after registration.
  auto& flags = cmd.Own<Flags>();
  // The action, lookup and check are held by value, as the parameters are gone when the handler
  // runs. The flags are held by reference so that the handler sees what parsing wrote.
  cmd.run = [action, lookup = std::move(lookup), check = std::move(check),
             &flags](cli::Context& ctx) -> core::Status {
    // The default nullptr leaves the function empty, and calling an empty std::function would
    // throw, hence this test.
    if (check) {
      if (auto err = check(flags); !err.ok()) return err;
    }
    // The inner closure may capture by reference because it is used within this call, while the
    // context and the handler's captures are alive.
    return RunQuery(ctx.reply, action,
                    [&](api::Runtime& rt) { return lookup(rt.client, ctx, flags); });
  };
  return {cmd, flags};
}

// Lets a lookup without flags of its own go through the same template as the others.
struct NoFlags {};

// --query and its alias --keyword.
struct KeywordFlags {
  std::string query;
  std::string keyword;
  // The two spellings fill two strings, so they are brought together when the request is built. At
  // registration both are still empty.
  std::string Value() const { return ResolveQueryAlias(query, keyword); }
};

// Marking --keyword as an alias ties it to --query. AddLookup already leaves it out of what a host
// is offered.
void DeclareKeyword(cli::Command& c, KeywordFlags& k) {
  c.Flags().String("query", "", "search keyword", &k.query);
  c.Flags().String("keyword", "", "search keyword (alias for --query)", &k.keyword).aliasOf =
      "query";
}

// Declares the flag and its text for hosts together. The default differs by lookup: "video" for
// categories and "article" for activities. The location type has other values and is declared
// separately.
void DeclareType(cli::Command& c, const std::string& def, std::string& type) {
  c.Flags().String("type", def, "publish type", &type);
  c.tool.inputs["type"] = "publish type: video, imageText or article";
}

// The location types the service searches by: a place (a POI) or a city.
const std::vector<std::string> kLocationTypes = {"1", "2"};

// An empty type is not sent: the service searches places.
core::Status CheckLocationType(const std::string& type) {
  // An empty string, "1" and "2" pass; "3" or "city" fails before the runtime is loaded, with the
  // rejected value in the error's details.
  if (type.empty() ||
      std::find(kLocationTypes.begin(), kLocationTypes.end(), type) != kLocationTypes.end()) {
    return std::nullopt;
  }
  return core::Error::Usage("location type must be 1 (a place) or 2 (a city)",
                            core::Json{{"type", type}})
      .WithHint("--type 1 搜索地点（默认），--type 2 搜索城市。");
}

// Binds the token to the caller's string, empty for the first page. The text for hosts is the
// shared next_page entry of QueryInputs.
void DeclareNextPage(cli::Command& c, std::string& nextPage) {
  c.Flags().String("next-page", "", "pagination token from previous response", &nextPage);
}

// The lookups that use this are declared with Args::Exact(1), so the first argument exists by the
// time a handler runs. A new caller has to keep to that.
const std::string& Account(const cli::Context& ctx) { return ctx.args.at(0); }

struct TypeFlags {
  std::string type;
};

// The keyword sits in a struct of its own so that DeclareKeyword can fill it wherever it is
// embedded.
struct KeywordOnlyFlags {
  KeywordFlags keyword;
};

// A keyword beside an endpoint's own options.
template <class Options>
struct OptionsFlags {
  // Kept beside the options and not in them: the endpoint takes a single keyword, and which of the
  // two spellings supplies it is settled when the handler runs.
  KeywordFlags keyword;
  Options options;
};

using MembersFlags = OptionsFlags<api::MembersOptions>;

// Text, unlike the integer that DeclarePaging binds, because it is handed to the proxies endpoint
// as a string.
struct SizeFlags {
  std::string size;
};

// The account and a type flag: categories, collections, hot events.
Lookup<TypeFlags> AddTypeLookup(cli::Command& q, const std::string& use,
                                const std::string& shortDesc, const std::string& action,
                                const std::string& defaultType,
                                api::Data (*endpoint)(const api::Client&, const std::string&,
                                                      const std::string&)) {
  // The endpoint is a plain function pointer captured by value, so the three lookups differ only
  // in their names, default type and the function passed in.
  auto lookup = AddLookup<TypeFlags>(
      q, use, shortDesc, cli::Args::Exact(1), action,
      [endpoint](const api::Client& c, const cli::Context& ctx, const TypeFlags& f) {
        return endpoint(c, Account(ctx), f.type);
      });
  // Has to follow AddLookup, since it adds to the inputs that AddLookup assigns.
  DeclareType(lookup.cmd, defaultType, lookup.flags.type);
  return lookup;
}

// The account and a keyword: mini apps, games.
void AddKeywordLookup(cli::Command& q, const std::string& use, const std::string& shortDesc,
                      const std::string& action,
                      api::Data (*endpoint)(const api::Client&, const std::string&,
                                            const std::string&)) {
  // The endpoint has the same signature as in AddTypeLookup, but its last string is the keyword
  // here and the publish type there. Passing a function to the wrong helper would still compile.
  auto lookup = AddLookup<KeywordOnlyFlags>(
      q, use, shortDesc, cli::Args::Exact(1), action,
      [endpoint](const api::Client& c, const cli::Context& ctx, const KeywordOnlyFlags& f) {
        return endpoint(c, Account(ctx), f.keyword.Value());
      });
  DeclareKeyword(lookup.cmd, lookup.flags.keyword);
}

// The account alone: music categories, sync apps, group chats.
void AddAccountLookup(cli::Command& q, const std::string& use, const std::string& shortDesc,
                      const std::string& action,
                      api::Data (*endpoint)(const api::Client&, const std::string&)) {
  // The returned handle is dropped because there are no flags left to declare.
  AddLookup<NoFlags>(q, use, shortDesc, cli::Args::Exact(1), action,
                     [endpoint](const api::Client& c, const cli::Context& ctx, const NoFlags&) {
                       return endpoint(c, Account(ctx));
                     });
}

// The account, a keyword and the endpoint's options: locations, music,
// goods, activities, challenges. The caller declares the flags, the keyword
// among them, on the returned command.
template <class Options>
Lookup<OptionsFlags<Options>> AddOptionsLookup(
    cli::Command& q, const std::string& use, const std::string& shortDesc,
    const std::string& action,
    api::Data (*endpoint)(const api::Client&, const std::string&, const Options&),
    std::function<core::Status(const OptionsFlags<Options>&)> check = nullptr) {
  return AddLookup<OptionsFlags<Options>>(
      q, use, shortDesc, cli::Args::Exact(1), action,
      [endpoint](const api::Client& c, const cli::Context& ctx, const OptionsFlags<Options>& f) {
        // The flags arrive as const, so the keyword is put into a copy. Each run starts from the
        // parsed options.
        Options o = f.options;
        o.keyWord = f.keyword.Value();
        return endpoint(c, Account(ctx), o);
      },
      std::move(check));
}

void AccountResourceCommands(cli::Command& q) {
  auto categories = AddTypeLookup(q, "categories <account_id>", "查询分类", "categories", "video",
                                  api::Categories);
  categories.cmd.longDesc =
      "查询分类。\n\n当前支持平台：百家号、爱奇艺、哔哩哔哩、企鹅号、网易号、一点号、知乎、蜂网、AcFun。";

  // The options type is spelled out because of the check: the compiler cannot deduce it through a
  // std::function parameter from a lambda. The calls below pass no check and have it deduced from
  // the endpoint.
  auto locations = AddOptionsLookup<api::LocationsOptions>(
      q, "locations <account_id>", "查询位置", "locations", api::Locations,
      [](const OptionsFlags<api::LocationsOptions>& f) {
        // The check takes the whole flags struct, so this passes on just the field it concerns.
        return CheckLocationType(f.options.locationType);
      });
  DeclareKeyword(locations.cmd, locations.flags.keyword);
  // The choices come from the same list that CheckLocationType searches, so a new type is added in
  // one place. The default "1" is in that list.
  locations.cmd.Flags()
      .String("type", "1", "location type", &locations.flags.options.locationType)
      .choices = kLocationTypes;
  locations.cmd.tool.inputs["type"] = "location type: \"1\" a place (POI), \"2\" a city";
  DeclareNextPage(locations.cmd, locations.flags.options.nextPage);

  auto music = AddOptionsLookup(q, "music <account_id>", "查询音乐", "music", api::Music);
  DeclareKeyword(music.cmd, music.flags.keyword);
  // This id comes from the music-categories lookup registered below.
  music.cmd.Flags().String("category-id", "", "music category id", &music.flags.options.categoryID);
  music.cmd.Flags().String("category-name", "", "music category name",
                           &music.flags.options.categoryName);
  DeclareNextPage(music.cmd, music.flags.options.nextPage);

  AddAccountLookup(q, "music-categories <account_id>", "查询音乐分类", "music-categories",
                   api::MusicCategories);

  auto goods = AddOptionsLookup(q, "goods <account_id>", "查询商品", "goods", api::Goods);
  DeclareKeyword(goods.cmd, goods.flags.keyword);
  DeclareNextPage(goods.cmd, goods.flags.options.nextPage);

  AddTypeLookup(q, "collections <account_id>", "查询合集", "collections", "video",
                api::Collections);
  AddKeywordLookup(q, "miniapps <account_id>", "查询小程序", "miniapps", api::MiniApps);
  AddAccountLookup(q, "syncapps <account_id>", "查询同步发布应用", "syncapps", api::SyncApps);
  AddKeywordLookup(q, "games <account_id>", "查询可挂载游戏", "games", api::Games);
  AddTypeLookup(q, "hot-events <account_id>", "查询热点列表", "hot-events", "video",
                api::HotEvents);
  AddAccountLookup(q, "groups <account_id>", "查询群聊列表", "groups", api::Groups);

  auto activities = AddOptionsLookup(q, "activities <account_id>", "查询征文/激励活动",
                                     "activities", api::Activities);
  // The same --type flag as for categories, but bound to the endpoint's publishType option and
  // with "article" as its default.
  DeclareType(activities.cmd, "article", activities.flags.options.publishType);
  activities.cmd.Flags().String("category-id", "", "category id",
                                &activities.flags.options.categoryID);
  DeclareKeyword(activities.cmd, activities.flags.keyword);

  auto challenges = AddOptionsLookup(q, "challenges <account_id>", "查询话题/挑战", "challenges",
                                     api::Challenges);
  DeclareKeyword(challenges.cmd, challenges.flags.keyword);
  DeclareType(challenges.cmd, "video", challenges.flags.options.publishType);
  DeclareNextPage(challenges.cmd, challenges.flags.options.nextPage);
}

// Text and not a number, since it is joined into a flag and into a description below.
constexpr std::string_view kDefaultRecordsLimit = "10";

// The flag's own default is empty, so leaving out --limit on the command line fails here, as does
// a value of blanks. Other text is passed on unchanged.
core::Status CheckRecords(const api::RecordsOptions& o) {
  if (core::TrimSpace(o.limit).empty()) {
    return core::Error::Usage("records limit must not be empty")
        .WithHint("请传入有效的 --limit 值，例如 10。");
  }
  return std::nullopt;
}

// records and records list: the same lookup and flags.
Lookup<api::RecordsOptions> AddRecords(cli::Command& parent, const std::string& use,
                                       const std::string& shortDesc) {
  // The endpoint's options serve directly as the flags: there is no keyword to resolve, so no
  // wrapper or copy is needed.
  auto records = AddLookup<api::RecordsOptions>(
      parent, use, shortDesc, cli::Args::NoArgs(), "records.list",
      [](const api::Client& c, const cli::Context&, const api::RecordsOptions& o) {
        return api::Records(c, o);
      },
      CheckRecords);
  // The command line requires --limit; a host that leaves it out gets ten.
  records.cmd.tool.integerFlags = {"limit"};
  // Stands in for a missing limit as the argument "--limit=10", so a host's call passes
  // CheckRecords although the flag itself has no default.
  records.cmd.tool.whenUnset = {{"limit", "--limit=" + std::string(kDefaultRecordsLimit)}};
  records.cmd.tool.inputs["limit"] =
      "how many records to return (default " + std::string(kDefaultRecordsLimit) + ")";
  records.cmd.tool.inputs["status"] = "filter by task status";
  records.cmd.Flags().String("platform", "", "filter by platform", &records.flags.platform);
  records.cmd.Flags().String("limit", "", "result limit (required)", &records.flags.limit);
  records.cmd.Flags().String("status", "", "filter by status", &records.flags.status);
  return records;
}

// The platform is the one filter this lookup insists on. An empty or blank value is refused before
// anything is loaded.
core::Status CheckAccountOverviews(const api::AccountOverviewOptions& o) {
  if (core::TrimSpace(o.platform).empty()) {
    return core::Error::Usage("account overviews platform must not be empty")
        .WithHint("请传入 --platform，例如 --platform 抖音。");
  }
  return std::nullopt;
}

// Starts at page 1 with 10 entries a page. The caller's integers must live as long as the command,
// as parsing writes to them.
void DeclarePaging(cli::Command& c, std::int64_t& page, std::int64_t& size) {
  c.Flags().Int("page", 1, "page number", &page);
  c.Flags().Int("size", 10, "page size", &size);
}

void TeamAndRecordCommands(cli::Command& q) {
  const auto none = cli::Args::NoArgs();

  // Does not go through AddOptionsLookup because it has no account argument and its endpoint names
  // the keyword field keyWords.
  auto members =
      AddLookup<MembersFlags>(q, "members", "查询成员列表", none, "members",
                              [](const api::Client& c, const cli::Context&, const MembersFlags& f) {
                                api::MembersOptions o = f.options;
                                o.keyWords = f.keyword.Value();
                                return api::Members(c, o);
                              });
  // Refers to the values owned by the command, so the flags bound through it stay valid after this
  // function returns.
  api::MembersOptions& mo = members.flags.options;
  DeclarePaging(members.cmd, mo.page, mo.size);
  members.cmd.Flags().StringList(
      "status", {}, "member status; repeat or comma-separate for multiple", &mo.statuses);
  // Declared by hand and not with DeclareKeyword, because the help text names what is searched
  // here. The same two strings are bound, so Value() works as elsewhere.
  members.cmd.Flags().String("query", "", "member name or phone keyword",
                             &members.flags.keyword.query);
  members.cmd.Flags()
      .String("keyword", "", "member name or phone keyword (alias for --query)",
              &members.flags.keyword.keyword)
      .aliasOf = "query";
  members.cmd.Flags().String("role", "", "member role: master, admin, member", &mo.role);

  auto records = AddRecords(q, "records", "查询发布记录");
  // Added under records, which stays a command in its own right. Each AddRecords call has its own
  // options, so a flag given to one does not show up in the other.
  auto list = AddRecords(records.cmd, "list", "列出发布记录");
  list.cmd.aliases = {"ls"};
  // Must come after AddRecords, which fills in the tool description that this clears.
  list.cmd.tool = {};  // the same lookup as records, offered once

  // The single argument is a task set id and not an account, so it is read directly and not
  // through Account.
  auto details = AddLookup<NoFlags>(q, "details <task_set_id>", "查询发布任务详情",
                                    cli::Args::Exact(1), "details",
                                    [](const api::Client& c, const cli::Context& ctx,
                                       const NoFlags&) { return api::Details(c, ctx.args.at(0)); });
  details.cmd.tool.inputs["task_set_id"] = "the taskSetId of a publish answer or of query_records";

  auto accountOverviews = AddLookup<api::AccountOverviewOptions>(
      q, "account-overviews", "查询账号数据概览", none, "account-overviews",
      [](const api::Client& c, const cli::Context&, const api::AccountOverviewOptions& o) {
        return api::AccountOverviews(c, o);
      },
      CheckAccountOverviews);
  {
    cli::FlagSet& f = accountOverviews.cmd.Flags();
    api::AccountOverviewOptions& o = accountOverviews.flags;
    f.String("platform", "", "platform name", &o.platform);
    f.String("name", "", "account name keyword", &o.name);
    f.String("group", "", "group name", &o.group);
    f.String("login-status", "", "login status", &o.loginStatus);
    f.StringList("member-id", {}, "member id; repeat or comma-separate for multiple", &o.memberIDs);
    DeclarePaging(accountOverviews.cmd, o.page, o.size);
  }

  // No check is passed: all filters, the platform included, may stay empty here, unlike for
  // account overviews.
  auto contentOverviews = AddLookup<api::ContentOverviewOptions>(
      q, "content-overviews", "查询作品数据概览", none, "content-overviews",
      [](const api::Client& c, const cli::Context&, const api::ContentOverviewOptions& o) {
        return api::ContentOverviews(c, o);
      });
  {
    cli::FlagSet& f = contentOverviews.cmd.Flags();
    api::ContentOverviewOptions& o = contentOverviews.flags;
    f.String("platform", "", "platform name", &o.platform);
    f.String("account-id", "", "platform account id", &o.platformAccountID);
    f.String("publish-user-id", "", "publish user id", &o.publishUserID);
    f.String("type", "", "content type", &o.type);
    f.String("title", "", "title keyword", &o.title);
    // Both ends of the time range are passed on as text in milliseconds; nothing here checks their
    // order or form.
    f.String("publish-start-time", "", "publish start timestamp in milliseconds",
             &o.publishStartTime);
    f.String("publish-end-time", "", "publish end timestamp in milliseconds", &o.publishEndTime);
    DeclarePaging(contentOverviews.cmd, o.page, o.size);
  }

  auto proxies = AddLookup<SizeFlags>(q, "proxies", "查询代理列表", none, "proxies",
                                      [](const api::Client& c, const cli::Context&,
                                         const SizeFlags& f) { return api::Proxies(c, f.size); });
  // The default comes from the api module, so the flag and the endpoint share one constant.
  proxies.cmd.Flags().String("size", api::kDefaultProxiesSize, "page size", &proxies.flags.size);

  AddLookup<NoFlags>(
      q, "proxy-areas", "查询内置代理地区", none, "proxy-areas",
      [](const api::Client& c, const cli::Context&, const NoFlags&) { return api::ProxyAreas(c); });
}

}  // namespace

// Adds the group first, then its lookups, then their texts. A lookup added after DescribeLookups
// would reach hosts without a title or description.
void RegisterQuery(cli::Command& root) {
  // The group runs its help itself, so a stray word is checked first and
  // fails as an unknown command.
  auto& q = root.Add("query", "查询发布前置资源和发布记录", cli::Args::NoArgs(),
                     [](cli::Context& ctx) { return ctx.cmd.Help(ctx.reply); });
  AccountResourceCommands(q);
  TeamAndRecordCommands(q);
  DescribeLookups(q);
}

}  // namespace vmer::cmd
