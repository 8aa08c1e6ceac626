// The application as the benchmarks that time installs in the page start it:
// scripts may run for minutes, and a progress bar stands in for a card's.
import { App } from "../tests/e2e/harness.mjs";

/**
 * Runs `rounds(app)` with the application started for a benchmark and prints
 * the times it answers as JSON. Any failure ends the run with a one-line
 * reason, which compare.py shows.
 */
export async function timeWithWindow(rounds) {
  let app;
  try {
    app = await App.launch();
    await app.request("POST", `/session/${app.session}/timeouts`, { script: 600000 });
    await app.execute(`const bar = document.createElement("progress");
      bar.id = "bench-progress";
      bar.max = 100;
      document.body.append(bar);`);
    console.log(JSON.stringify(await rounds(app)));
  } catch (error) {
    console.error(error.message.split("\n")[0]);
    process.exitCode = 1;
  } finally {
    await app?.quit();
  }
}
