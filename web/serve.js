// A static server for the browser edition's folder, on the loopback address only: for trying the
// page on this machine, and for its tests and benchmark, which add routes of their own.
//
//   node web/serve.js SITE_DIR [PORT]
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");

const kTypes = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
  ".wasm": "application/wasm", ".png": "image/png",
  ".svg": "image/svg+xml" };

// Serves siteDir; `routes` maps a path to a handler (req, res) that answers it instead.
// Resolves to the listening server.
function serveSite(siteDir, port = 0, routes = {}) {
  const root = path.resolve(siteDir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://localhost");
    if (routes[url.pathname]) return routes[url.pathname](req, res);
    const file = path.join(root, url.pathname === "/" ? "index.html" : path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(root + path.sep) || req.method !== "GET") {
      res.writeHead(404);
      return res.end();
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, { "Content-Type": kTypes[path.extname(file)] || "application/octet-stream",
        "Cache-Control": "no-cache" });
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(port, "127.0.0.1", () => resolve(server)));
}

module.exports = { serveSite };

if (require.main === module) {
  const [siteDir, port] = process.argv.slice(2);
  if (!siteDir) {
    console.error("usage: node web/serve.js SITE_DIR [PORT]");
    process.exit(2);
  }
  serveSite(siteDir, Number(port || 8000)).then((server) => {
    console.log("applyform: serving " + siteDir + " on http://localhost:" + server.address().port +
      "/ (Ctrl-C stops it)");
  });
}
