// The official MCP TypeScript SDK as a client of "vmer mcp": it starts the
// server with its stdio transport, lists the tools and calls schema_list,
// validate, publish with dry_run and status, reads the instructions and a resource,
// checking what the SDK itself parsed and validated. Run by ctest:
//   node client.mjs <vmer binary> <source folder>
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let Client, StdioClientTransport, CallToolResultSchema;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
  ({ CallToolResultSchema } = await import("@modelcontextprotocol/sdk/types.js"));
} catch (e) {
  console.error("The MCP SDK is not installed: run scripts/test.sh (npm ci in tests/mcp_sdk).");
  throw e;
}

const [binary, sourceDir] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), "vmer-sdk-"));
const transport = new StdioClientTransport({
  command: binary,
  args: ["mcp"],
  cwd: sourceDir,
  env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, MIVORA_CONFIG: join(home, "config.json"),
         MIVORA_PROJECT_DIR: sourceDir },
  stderr: "inherit",
});
const client = new Client({ name: "vmer-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "vmer");
  assert.equal(client.getServerVersion().version, "3.2.2");
  assert.ok(client.getServerCapabilities().tools);
  assert.ok(client.getServerCapabilities().resources);
  assert.match(client.getInstructions(), /accounts_list/);

  const { resources } = await client.listResources();
  const skill = resources.find((r) => r.name === "skills/mivora/SKILL.md");
  assert.ok(skill, "SKILL.md listed");
  const read = await client.readResource({ uri: skill.uri });
  assert.equal(read.contents[0].text, readFileSync(join(sourceDir, "skills/mivora/SKILL.md"), "utf8"));

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const name of ["schema_list", "validate", "publish", "accounts_list", "upload", "doctor"]) {
    assert.ok(names.includes(name), `tool ${name} listed`);
  }
  for (const t of tools) {
    assert.equal(t.inputSchema.type, "object", `${t.name} takes an object`);
    assert.ok(t.title, `${t.name} has a title`);
    assert.equal(typeof t.annotations.readOnlyHint, "boolean");
  }

  const list = await client.callTool({ name: "schema_list", arguments: {} }, CallToolResultSchema);
  assert.equal(list.isError, false);
  assert.equal(list.structuredContent.ok, true);
  assert.equal(list.structuredContent.action, "schema.list");
  assert.deepEqual(JSON.parse(list.content[0].text), list.structuredContent);

  const payload = JSON.parse(readFileSync(join(sourceDir, "examples/douyin-video.json"), "utf8"));
  const valid = await client.callTool({
    name: "validate",
    arguments: { platform: "douyin", type: "video", payload },
  });
  assert.equal(valid.isError, false, JSON.stringify(valid));
  assert.equal(valid.structuredContent.action, "validate");
  assert.equal(valid.structuredContent.data.valid, true);
  // The next step as a tool call the host can make.
  assert.equal(valid.structuredContent.data.nextStepTool.name, "publish");
  assert.equal(valid.structuredContent.data.nextStepTool.arguments.dry_run, true);

  const dry = await client.callTool({
    name: "publish",
    arguments: { type: "video", platform: "douyin", payload_file: join(sourceDir, "examples/douyin-video.json"),
                 dry_run: true },
  });
  assert.equal(dry.isError, false, JSON.stringify(dry));
  assert.equal(dry.structuredContent.action, "publish.dry-run");
  assert.equal(dry.structuredContent.data.dryRun, true);

  // The status tool reads only; publish and distribute offer a wait, and
  // distribute a resend of unsettled items.
  const status = tools.find((t) => t.name === "status");
  assert.ok(status, "status listed");
  assert.equal(status.annotations.readOnlyHint, true);
  assert.equal(status.annotations.destructiveHint, false);
  assert.equal(status.annotations.idempotentHint, true);
  assert.equal(status.inputSchema.properties.task_set_id.type, "string");
  for (const name of ["status", "publish", "distribute"]) {
    const props = tools.find((t) => t.name === name).inputSchema.properties;
    assert.equal(props.wait?.type, "boolean", `${name} wait`);
    assert.equal(props.timeout_seconds?.type, "integer", `${name} timeout_seconds`);
  }
  assert.equal(tools.find((t) => t.name === "distribute").inputSchema.properties.again?.type, "boolean");
  // A time-out out of bounds is refused as the command line refuses it;
  // one in bounds passes the checks and stops at the missing API key.
  const tooShort = await client.callTool({ name: "status", arguments: { task_set_id: "ts-1", wait: true, timeout_seconds: 0 } });
  assert.equal(tooShort.isError, true);
  assert.equal(tooShort.structuredContent.exitCode, 2);
  assert.equal(tooShort.structuredContent.error.message, "timeout must be a duration from 1s to 24h");
  const keyless = await client.callTool({ name: "status", arguments: { task_set_id: "ts-1", wait: true, timeout_seconds: 90 } });
  assert.equal(keyless.isError, true);
  assert.equal(keyless.structuredContent.exitCode, 3, JSON.stringify(keyless.structuredContent));

  // A wrong argument: an error result naming it, not a protocol failure.
  const wrong = await client.callTool({ name: "validate", arguments: { platform: "douyin", type: "film", payload } });
  assert.equal(wrong.isError, true);
  assert.equal(wrong.structuredContent.exitCode, 2);
  assert.match(wrong.structuredContent.error.message, /"type"/);
  // A task-augmented call through the SDK's task API: created, polled until
  // it ends, then its result fetched.
  assert.ok(client.getServerCapabilities().tasks?.requests?.tools?.call, "tasks declared");
  assert.equal(tools.find((t) => t.name === "upload").execution?.taskSupport, "optional");
  const stream = client.experimental.tasks.callToolStream(
    { name: "upload", arguments: { source: join(sourceDir, "README.md"), dry_run: true } },
    CallToolResultSchema, { task: { ttl: 60000 } });
  const seen = [];
  let taskId, taskResult;
  for await (const message of stream) {
    seen.push(message.type);
    if (message.type === "taskCreated") taskId = message.task.taskId;
    if (message.type === "result") taskResult = message.result;
    if (message.type === "error") throw message.error;
  }
  assert.equal(seen[0], "taskCreated");
  assert.ok(seen.includes("taskStatus"));
  assert.equal(seen.at(-1), "result");
  assert.equal(taskResult.isError, false);
  assert.equal(taskResult.structuredContent.action, "upload.dry-run");
  const task = await client.experimental.tasks.getTask(taskId);
  assert.equal(task.status, "completed");
  const listed = await client.experimental.tasks.listTasks();
  assert.deepEqual(listed.tasks.map((t) => t.taskId), [taskId]);
  await assert.rejects(client.experimental.tasks.cancelTask(taskId), /already ended/);
  await assert.rejects(client.experimental.tasks.getTask("task-999"), /unknown taskId/);
  console.log(`ok: ${tools.length} tools; instructions, resources, schema_list, validate, publish dry run, status, a task`);
} finally {
  await client.close();
  rmSync(home, { recursive: true, force: true });
}
