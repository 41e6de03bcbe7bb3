// Starts "vmer mcp --http" on a free loopback port with a home of its own,
// for the client tests that reach it by URL: resolves to { url, stop }.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function startHttpServer(binary, sourceDir) {
  const home = mkdtempSync(join(tmpdir(), "vmer-http-"));
  const server = spawn(binary, ["mcp", "--http", "127.0.0.1:0"], {
    cwd: sourceDir,
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, MIVORA_CONFIG: join(home, "config.json"),
           MIVORA_PROJECT_DIR: sourceDir },
    stdio: ["ignore", "inherit", "pipe"],
  });
  const stop = () => {
    server.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  };
  try {
    const url = await new Promise((resolve, reject) => {
      let seen = "";
      const timer = setTimeout(() => reject(new Error(`no address: ${seen}`)), 10000);
      server.stderr.on("data", (chunk) => {
        seen += chunk;
        const m = seen.match(/serving (http:\/\/\S+)/);
        if (m) {
          clearTimeout(timer);
          resolve(m[1]);
        }
      });
      server.on("exit", (code) => reject(new Error(`server ended (${code}): ${seen}`)));
    });
    return { url, stop };
  } catch (e) {
    stop();
    throw e;
  }
}
