#!/usr/bin/env node
// Ports on 127.0.0.1 for the demo vendor service:
//   port.mjs free N    exits 0 when nothing listens on port N, else 1
//   port.mjs after N   prints the first free port above N
//   port.mjs any       prints a port the system finds free
import { createServer } from "node:net";

/** The port a listener got on 127.0.0.1 (0 asks the system for one), or null when it is taken. */
function tryListen(port) {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", (error) => (error.code === "EADDRINUSE" ? resolve(null) : reject(error)));
    server.listen(port, "127.0.0.1", () => {
      const got = server.address().port;
      server.close(() => resolve(got));
    });
  });
}

const [what, given] = process.argv.slice(2);
const port = Number(given);
if (what === "free" && Number.isInteger(port)) {
  process.exit((await tryListen(port)) === null ? 1 : 0);
} else if (what === "after" && Number.isInteger(port)) {
  for (let next = port + 1; next < 65536; next++) {
    if ((await tryListen(next)) !== null) {
      console.log(next);
      process.exit(0);
    }
  }
  process.exit(1);
} else if (what === "any" && given === undefined) {
  console.log(await tryListen(0));
} else {
  console.error("usage: port.mjs free N | after N | any");
  process.exit(2);
}
