// Builds the phone page: one HTML file with its script and styles inline,
// so the server's policy can admit the script by its hash.
import { fileURLToPath } from "node:url";
import { build } from "esbuild";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";

const here = new URL(".", import.meta.url);
const bundle = await build({
  entryPoints: [fileURLToPath(new URL("src/main.ts", here))],
  bundle: true,
  minify: true,
  format: "iife",
  target: "es2020",
  write: false,
  legalComments: "none",
});
const script = bundle.outputFiles[0].text.trim();
const styles = readFileSync(new URL("src/style.css", here), "utf8");
// The server finds the inline script by its plain tags: the code must hold none.
if (/<\/?script/i.test(script)) throw new Error("the bundle contains a script tag");
const page = `<!doctype html>
<html lang="cs"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover,user-scalable=no">
<meta name="theme-color" content="#dcecfb" media="(prefers-color-scheme: light)">
<meta name="theme-color" content="#0f1428" media="(prefers-color-scheme: dark)">
<meta name="apple-mobile-web-app-capable" content="yes"><meta name="mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-status-bar-style" content="black-translucent"><meta name="apple-mobile-web-app-title" content="Velmar">
<link rel="manifest" href="manifest.webmanifest"><link rel="apple-touch-icon" href="icon-180.png?v=20261111-s">
<title>Velmar</title><style>${styles}</style></head>
<body><div id="app"></div><script>${script}</script></body></html>
`;
mkdirSync(new URL("dist/", here), { recursive: true });
writeFileSync(new URL("dist/index.html", here), page);
