// What the tests' tool-server clients share: the official MCP client loaded
// from the mcp-client folder (exit 77, a skip, when it is not installed) and
// a tally of checks printed one per line.
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

export async function loadSdkClient(clientDir) {
  const require = createRequire(path.join(clientDir, "package.json"));
  try {
    const { Client } = await import(pathToFileURL(require.resolve("@modelcontextprotocol/sdk/client/index.js")).href);
    const { StdioClientTransport } = await import(
      pathToFileURL(require.resolve("@modelcontextprotocol/sdk/client/stdio.js")).href);
    return { Client, StdioClientTransport };
  } catch {
    console.log("SKIP: @modelcontextprotocol/sdk is not installed");
    process.exit(77);
  }
}

export function makeChecks() {
  let failures = 0;
  return {
    check(condition, what, detail = "") {
      console.log(`${condition ? "ok  " : "FAIL"} ${what}${condition ? "" : " " + detail}`);
      if (!condition) failures += 1;
    },
    failures: () => failures,
  };
}
