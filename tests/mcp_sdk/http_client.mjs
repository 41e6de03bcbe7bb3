// The official MCP TypeScript SDK as a client of "vmer mcp --http": it
// starts the server on a free loopback port, connects with its streamable
// HTTP transport, lists and calls tools, reads a resource, and ends the
// session, checking what the SDK itself parsed and validated. Run by ctest:
//   node http_client.mjs <vmer binary> <source folder>
// or, by a test that serves in its own process, node http_client.mjs
// --connect <url> (see below).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startHttpServer } from "./http_server.mjs";

let Client, StreamableHTTPClientTransport, CallToolResultSchema;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js"));
  ({ CallToolResultSchema } = await import("@modelcontextprotocol/sdk/types.js"));
} catch (e) {
  console.error("The MCP SDK is not installed: run scripts/test.sh (npm ci in tests/mcp_sdk).");
  throw e;
}

// With --connect <url>: a server already serving, started by a test whose
// fake service answers it (accounts acc-1 品牌号, acc-2, shop-1 品牌小店 on
// douyin; task sets ts-1, ts-2, ts-3 published): the account completion
// and the status of several task sets.
if (process.argv[2] === "--connect") {
  await againstService(process.argv[3]);
  process.exit(0);
}

async function againstService(url) {
  const client = new Client({ name: "vmer-sdk-service-test", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  try {
    const { prompts } = await client.listPrompts();
    const account = prompts.find((p) => p.name === "publish_video").arguments.find((a) => a.name === "account");
    assert.equal(account.required, false);
    const done = await client.complete({
      ref: { type: "ref/prompt", name: "publish_video" },
      argument: { name: "account", value: "ACC" },
      context: { arguments: { platform: "抖音" } },
    });
    assert.deepEqual(done.completion, { values: ["acc-1", "acc-2"], total: 2, hasMore: false });
    const byName = await client.complete({
      ref: { type: "ref/prompt", name: "publish_video" },
      argument: { name: "account", value: "品牌" },
    });
    assert.deepEqual(byName.completion.values, ["acc-1", "shop-1"]);
    const prompt = await client.getPrompt({ name: "publish_video", arguments: { platform: "douyin", account: "acc-1" } });
    assert.match(prompt.messages[0].content.text, /的账号 acc-1/);
    const status = await client.callTool({ name: "status", arguments: { task_set_ids: ["ts-1", "ts-2", "ts-3"] } },
                                         CallToolResultSchema);
    assert.equal(status.isError, false, JSON.stringify(status));
    assert.deepEqual(status.structuredContent.data.taskSets.map((t) => t.taskSetId), ["ts-1", "ts-2", "ts-3"]);
    assert.equal(status.structuredContent.data.summary.published, 3);
    console.log("ok: account completion and the status of three task sets against the service");
  } finally {
    await client.close();
  }
}

const [binary, sourceDir] = process.argv.slice(2);
const { url, stop } = await startHttpServer(binary, sourceDir);
try {
  const client = new Client({ name: "vmer-sdk-http-test", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "vmer");
  assert.ok(client.getServerCapabilities().tools);
  assert.match(client.getInstructions(), /accounts_list/);
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
  await client.ping();

  const { tools } = await client.listTools();
  assert.ok(tools.some((t) => t.name === "schema_list"));
  const list = await client.callTool({ name: "schema_list", arguments: {} }, CallToolResultSchema);
  assert.equal(list.isError, false);
  assert.equal(list.structuredContent.ok, true);
  assert.deepEqual(JSON.parse(list.content[0].text), list.structuredContent);

  // Several calls in flight at once, each answered on its own stream.
  const many = await Promise.all(
    ["schema_list", "schema_list", "schema_list"].map((name) =>
      client.callTool({ name, arguments: {} }, CallToolResultSchema)),
  );
  for (const r of many) assert.equal(r.structuredContent.action, "schema.list");

  const { resources } = await client.listResources();
  const skill = resources.find((r) => r.name === "skills/mivora/SKILL.md");
  assert.ok(skill, "SKILL.md listed");
  const read = await client.readResource({ uri: skill.uri });
  assert.equal(read.contents[0].text, readFileSync(join(sourceDir, "skills/mivora/SKILL.md"), "utf8"));

  // Prompts and completions, parsed and checked by the SDK's own schemas.
  assert.ok(client.getServerCapabilities().prompts);
  assert.ok(client.getServerCapabilities().completions);
  const { prompts } = await client.listPrompts();
  assert.deepEqual(prompts.map((p) => p.name), ["publish_video", "publish_imageText", "publish_article", "launch"]);
  const prompt = await client.getPrompt({ name: "publish_video", arguments: { platform: "douyin" } });
  assert.match(prompt.messages[0].content.text, /抖音（douyin）/);
  assert.ok(prompt.messages.some((m) => m.content.type === "resource" && m.content.resource.text.length > 0));
  const completed = await client.complete({
    ref: { type: "ref/prompt", name: "publish_video" },
    argument: { name: "platform", value: "dou" },
  });
  assert.ok(completed.completion.values.includes("douyin"));
  await client.setLoggingLevel("warning");

  // A second client has a session of its own; ending the first leaves it.
  const other = new Client({ name: "vmer-sdk-http-test-2", version: "1.0.0" });
  const otherTransport = new StreamableHTTPClientTransport(new URL(url));
  await other.connect(otherTransport);
  assert.notEqual(otherTransport.sessionId, transport.sessionId);
  await transport.terminateSession();
  await other.ping();
  await client.close();
  await other.close();
  console.log("MCP SDK over HTTP: ok");
} finally {
  stop();
}
process.exit(0);
