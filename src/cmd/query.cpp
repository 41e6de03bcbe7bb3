// The query command family: read-only lookups of platform resources for an
// account, team members, publish records, data overviews and proxies. Each
// subcommand sends one request and prints the answer's data unchanged.
#include "cmd/query.hpp"

#include "cmd/commands.hpp"
#include "core/envelope.hpp"

namespace vmer::cmd {

core::Status RunQuery(std::ostream& out, const std::string& action, const QueryFunc& query) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto data = query(*runtime);
  if (!data.ok()) return std::move(data).error();
  return core::Success(out, action, std::move(*data));
}

core::Status RunRecordQuery(std::ostream& out, const std::string& action,
                            const RecordQueryFunc& query) {
  auto runtime = api::LoadRuntime();
  if (!runtime.ok()) return std::move(runtime).error();
  auto data = query(*runtime);
  if (!data.ok()) return std::move(data).error();
  return core::SuccessRecord(out, action, std::move(data).value());
}

std::string ResolveQueryAlias(const std::string& primary, const std::string& alias) {
  return core::TrimSpace(primary).empty() ? alias : primary;
}

namespace {

using Lookup = std::function<api::Data(const api::Client&, cli::Context&)>;

// A subcommand whose handler runs one lookup through RunQuery; check, when
// given, looks at the inputs before anything is loaded.
cli::Command& AddLookup(cli::Command& parent, const std::string& use, const std::string& shortDesc,
                        cli::Args args, const std::string& action, Lookup lookup,
                        std::function<core::Status(cli::Context&)> check = nullptr) {
  return parent.Add(use, shortDesc, args,
                    [action, lookup = std::move(lookup), check = std::move(check)](
                        cli::Context& ctx) -> core::Status {
                      if (check) {
                        if (auto err = check(ctx)) return err;
                      }
                      return RunQuery(ctx.out, action, [&](api::Runtime& rt) {
                        return lookup(rt.client, ctx);
                      });
                    });
}

void KeywordFlags(cli::Command& c) {
  c.Flags().String("query", "", "search keyword");
  c.Flags().String("keyword", "", "search keyword (alias for --query)");
}

void TypeFlag(cli::Command& c, const std::string& def) {
  c.Flags().String("type", def, "publish type");
}

void NextPageFlag(cli::Command& c) {
  c.Flags().String("next-page", "", "pagination token from previous response");
}

std::string Keyword(const cli::Context& ctx) {
  return ResolveQueryAlias(ctx.String("query"), ctx.String("keyword"));
}

const std::string& Account(const cli::Context& ctx) { return ctx.args.at(0); }

void RecordsFlags(cli::Command& c) {
  c.Flags().String("platform", "", "filter by platform");
  c.Flags().String("limit", "", "result limit (required)");
  c.Flags().String("status", "", "filter by status");
}

core::Status CheckRecords(cli::Context& ctx) {
  if (core::TrimSpace(ctx.String("limit")).empty()) {
    return core::Error::Usage("records limit must not be empty")
        .WithHint("请传入有效的 --limit 值，例如 10。");
  }
  return std::nullopt;
}

api::Data Records(const api::Client& c, cli::Context& ctx) {
  return api::Records(c, ctx.String("limit"), ctx.String("platform"), ctx.String("status"));
}

core::Status CheckAccountOverviews(cli::Context& ctx) {
  if (core::TrimSpace(ctx.String("platform")).empty()) {
    return core::Error::Usage("account overviews platform must not be empty")
        .WithHint("请传入 --platform，例如 --platform 抖音。");
  }
  return std::nullopt;
}

void AccountResourceCommands(cli::Command& q) {
  const auto one = cli::Args::Exact(1);

  auto& categories = AddLookup(q, "categories <account_id>", "查询分类", one, "categories",
                               [](const api::Client& c, cli::Context& ctx) {
                                 return api::Categories(c, Account(ctx), ctx.String("type"));
                               });
  categories.longDesc =
      "查询分类。\n\n当前支持平台：百家号、爱奇艺、哔哩哔哩、企鹅号、网易号、一点号、知乎、蜂网、AcFun。";
  TypeFlag(categories, "video");

  auto& locations = AddLookup(q, "locations <account_id>", "查询位置", one, "locations",
                              [](const api::Client& c, cli::Context& ctx) {
                                return api::Locations(c, Account(ctx), Keyword(ctx),
                                                      ctx.String("type"), ctx.String("next-page"));
                              });
  KeywordFlags(locations);
  locations.Flags().String("type", "1", "location type");
  NextPageFlag(locations);

  auto& music = AddLookup(q, "music <account_id>", "查询音乐", one, "music",
                          [](const api::Client& c, cli::Context& ctx) {
                            return api::Music(c, Account(ctx), Keyword(ctx),
                                              ctx.String("category-id"),
                                              ctx.String("category-name"), ctx.String("next-page"));
                          });
  KeywordFlags(music);
  music.Flags().String("category-id", "", "music category id");
  music.Flags().String("category-name", "", "music category name");
  NextPageFlag(music);

  AddLookup(q, "music-categories <account_id>", "查询音乐分类", one, "music-categories",
            [](const api::Client& c, cli::Context& ctx) {
              return api::MusicCategories(c, Account(ctx));
            });

  auto& goods = AddLookup(q, "goods <account_id>", "查询商品", one, "goods",
                          [](const api::Client& c, cli::Context& ctx) {
                            return api::Goods(c, Account(ctx), Keyword(ctx),
                                              ctx.String("next-page"));
                          });
  KeywordFlags(goods);
  NextPageFlag(goods);

  auto& collections = AddLookup(q, "collections <account_id>", "查询合集", one, "collections",
                                [](const api::Client& c, cli::Context& ctx) {
                                  return api::Collections(c, Account(ctx), ctx.String("type"));
                                });
  TypeFlag(collections, "video");

  auto& miniapps = AddLookup(q, "miniapps <account_id>", "查询小程序", one, "miniapps",
                             [](const api::Client& c, cli::Context& ctx) {
                               return api::MiniApps(c, Account(ctx), Keyword(ctx));
                             });
  KeywordFlags(miniapps);

  AddLookup(q, "syncapps <account_id>", "查询同步发布应用", one, "syncapps",
            [](const api::Client& c, cli::Context& ctx) { return api::SyncApps(c, Account(ctx)); });

  auto& games = AddLookup(q, "games <account_id>", "查询可挂载游戏", one, "games",
                          [](const api::Client& c, cli::Context& ctx) {
                            return api::Games(c, Account(ctx), Keyword(ctx));
                          });
  KeywordFlags(games);

  auto& hotEvents = AddLookup(q, "hot-events <account_id>", "查询热点列表", one, "hot-events",
                              [](const api::Client& c, cli::Context& ctx) {
                                return api::HotEvents(c, Account(ctx), ctx.String("type"));
                              });
  TypeFlag(hotEvents, "video");

  AddLookup(q, "groups <account_id>", "查询群聊列表", one, "groups",
            [](const api::Client& c, cli::Context& ctx) { return api::Groups(c, Account(ctx)); });

  auto& activities = AddLookup(q, "activities <account_id>", "查询征文/激励活动", one, "activities",
                               [](const api::Client& c, cli::Context& ctx) {
                                 return api::Activities(c, Account(ctx), ctx.String("type"),
                                                        ctx.String("category-id"), Keyword(ctx));
                               });
  TypeFlag(activities, "article");
  activities.Flags().String("category-id", "", "category id");
  KeywordFlags(activities);

  auto& challenges = AddLookup(q, "challenges <account_id>", "查询话题/挑战", one, "challenges",
                               [](const api::Client& c, cli::Context& ctx) {
                                 return api::Challenges(c, Account(ctx), ctx.String("type"),
                                                        Keyword(ctx), ctx.String("next-page"));
                               });
  KeywordFlags(challenges);
  TypeFlag(challenges, "video");
  NextPageFlag(challenges);
}

void TeamAndRecordCommands(cli::Command& q) {
  const auto none = cli::Args::NoArgs();

  auto& members = AddLookup(q, "members", "查询成员列表", none, "members",
                            [](const api::Client& c, cli::Context& ctx) {
                              api::MembersOptions o;
                              o.page = ctx.Int("page");
                              o.size = ctx.Int("size");
                              o.statuses = ctx.Strings("status");
                              o.keyWords = Keyword(ctx);
                              o.role = ctx.String("role");
                              return api::Members(c, o);
                            });
  members.Flags().Int("page", 1, "page number");
  members.Flags().Int("size", 10, "page size");
  members.Flags().StringList("status", {}, "member status; repeat or comma-separate for multiple");
  members.Flags().String("query", "", "member name or phone keyword");
  members.Flags().String("keyword", "", "member name or phone keyword (alias for --query)");
  members.Flags().String("role", "", "member role: master, admin, member");

  auto& records = AddLookup(q, "records", "查询发布记录", none, "records.list", Records,
                            CheckRecords);
  RecordsFlags(records);
  auto& list = AddLookup(records, "list", "列出发布记录", none, "records.list", Records,
                         CheckRecords);
  list.aliases = {"ls"};
  RecordsFlags(list);

  AddLookup(q, "details <task_set_id>", "查询发布任务详情", cli::Args::Exact(1), "details",
            [](const api::Client& c, cli::Context& ctx) {
              return api::Details(c, ctx.args.at(0));
            });

  auto& accountOverviews = AddLookup(
      q, "account-overviews", "查询账号数据概览", none, "account-overviews",
      [](const api::Client& c, cli::Context& ctx) {
        api::AccountOverviewOptions o;
        o.platform = ctx.String("platform");
        o.name = ctx.String("name");
        o.group = ctx.String("group");
        o.loginStatus = ctx.String("login-status");
        o.memberIDs = ctx.Strings("member-id");
        o.page = ctx.Int("page");
        o.size = ctx.Int("size");
        return api::AccountOverviews(c, o);
      },
      CheckAccountOverviews);
  accountOverviews.Flags().String("platform", "", "platform name");
  accountOverviews.Flags().String("name", "", "account name keyword");
  accountOverviews.Flags().String("group", "", "group name");
  accountOverviews.Flags().String("login-status", "", "login status");
  accountOverviews.Flags().StringList("member-id", {},
                                      "member id; repeat or comma-separate for multiple");
  accountOverviews.Flags().Int("page", 1, "page number");
  accountOverviews.Flags().Int("size", 10, "page size");

  auto& contentOverviews = AddLookup(
      q, "content-overviews", "查询作品数据概览", none, "content-overviews",
      [](const api::Client& c, cli::Context& ctx) {
        api::ContentOverviewOptions o;
        o.platform = ctx.String("platform");
        o.platformAccountID = ctx.String("account-id");
        o.publishUserID = ctx.String("publish-user-id");
        o.type = ctx.String("type");
        o.title = ctx.String("title");
        o.publishStartTime = ctx.String("publish-start-time");
        o.publishEndTime = ctx.String("publish-end-time");
        o.page = ctx.Int("page");
        o.size = ctx.Int("size");
        return api::ContentOverviews(c, o);
      });
  contentOverviews.Flags().String("platform", "", "platform name");
  contentOverviews.Flags().String("account-id", "", "platform account id");
  contentOverviews.Flags().String("publish-user-id", "", "publish user id");
  contentOverviews.Flags().String("type", "", "content type");
  contentOverviews.Flags().String("title", "", "title keyword");
  contentOverviews.Flags().String("publish-start-time", "",
                                  "publish start timestamp in milliseconds");
  contentOverviews.Flags().String("publish-end-time", "", "publish end timestamp in milliseconds");
  contentOverviews.Flags().Int("page", 1, "page number");
  contentOverviews.Flags().Int("size", 10, "page size");

  auto& proxies = AddLookup(q, "proxies", "查询代理列表", none, "proxies",
                            [](const api::Client& c, cli::Context& ctx) {
                              return api::Proxies(c, ctx.String("size"));
                            });
  proxies.Flags().String("size", api::kDefaultProxiesSize, "page size");

  AddLookup(q, "proxy-areas", "查询内置代理地区", none, "proxy-areas",
            [](const api::Client& c, cli::Context&) { return api::ProxyAreas(c); });
}

}  // namespace

void RegisterQuery(cli::Command& root) {
  // The group runs its help itself, so a stray word is checked first and
  // fails as an unknown command.
  auto& q = root.Add("query", "查询发布前置资源和发布记录", cli::Args::NoArgs(),
                     [](cli::Context& ctx) { return ctx.cmd.Help(ctx.out); });
  AccountResourceCommands(q);
  TeamAndRecordCommands(q);
}

}  // namespace vmer::cmd
