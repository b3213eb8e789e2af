// Joins the page's worker code and the Emscripten module into one script
// that defines the worker's source as a string: the page loads it with a
// plain <script> tag and starts the worker from a Blob of that text, which
// works from file:// where a worker script of its own would be refused.
import { readFileSync, writeFileSync } from "node:fs";

const [workerPath, modulePath, outPath] = process.argv.slice(2);
const source = readFileSync(workerPath, "utf8") + "\n" + readFileSync(modulePath, "utf8");
writeFileSync(outPath, "self.BrovaskWorkerSource = " + JSON.stringify(source) + ";\n");
