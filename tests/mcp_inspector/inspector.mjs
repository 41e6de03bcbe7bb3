// The official MCP Inspector CLI as a second, independent client of
// "vmer mcp": it lists the tools and calls validate with an inline payload.
// Run by ctest:
//   node inspector.mjs <vmer binary> <source folder>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const [binary, sourceDir] = process.argv.slice(2);
const inspector = join(dirname(fileURLToPath(import.meta.url)), "node_modules/.bin/mcp-inspector");
if (!existsSync(inspector)) {
  console.error("The MCP Inspector is not installed: run scripts/test.sh (npm ci in tests/mcp_inspector).");
  process.exit(1);
}
const home = mkdtempSync(join(tmpdir(), "vmer-inspector-"));
const env = { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, MIVORA_CONFIG: join(home, "config.json"),
              MIVORA_PROJECT_DIR: sourceDir };
const run = (...args) =>
  JSON.parse(execFileSync(inspector, ["--cli", binary, "mcp", ...args], { env, encoding: "utf8", timeout: 60000 }));

try {
  const { tools } = run("--method", "tools/list");
  const validate = tools.find((t) => t.name === "validate");
  assert.ok(validate, "validate listed");
  for (const t of tools) {
    assert.ok(t.title, `${t.name} has a title`);
    for (const [name, p] of Object.entries(t.inputSchema.properties)) {
      assert.ok(p.description, `${t.name}.${name} has a description`);
    }
  }

  const payload = readFileSync(join(sourceDir, "examples/douyin-video.json"), "utf8").replace(/\n/g, "");
  const valid = run("--method", "tools/call", "--tool-name", "validate", "--tool-arg", "platform=douyin",
                    "--tool-arg", "type=video", "--tool-arg", `payload=${payload}`);
  assert.equal(valid.isError, false, JSON.stringify(valid));
  assert.equal(valid.structuredContent.action, "validate");
  assert.equal(valid.structuredContent.data.valid, true);
  assert.equal(valid.structuredContent.data.nextStepTool.name, "publish");
  console.log(`ok: the Inspector lists ${tools.length} tools and validates an inline payload`);
} finally {
  rmSync(home, { recursive: true, force: true });
}
