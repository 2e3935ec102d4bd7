// Asks the test server for requests one at a time, sends each to the host the
// way the step says, and posts what came back. The server decides the steps;
// this page only relays, so a failure shows up in the report, never here.
// The same page runs in Chromium and in Firefox, which also offers the API as
// `browser`.
const HOST = "com.cinderwick.companion";
const api = globalThis.browser ?? chrome;
const server = `http://127.0.0.1:${new URLSearchParams(location.search).get("port")}`;

// One-shot message: the response, or the browser's error text.
async function sendOnce(request) {
  try {
    return { response: await api.runtime.sendNativeMessage(HOST, request) };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

// Long-lived port: every frame the host writes (progress events, then the
// response), and why the port closed once the host exited.
function connectAndSend(request) {
  return new Promise((resolve) => {
    const messages = [];
    const port = api.runtime.connectNative(HOST);
    port.onMessage.addListener((message) => messages.push(message));
    // Chromium says why in lastError, Firefox in the port's error.
    port.onDisconnect.addListener((closed) => {
      resolve({ messages, disconnect: closed.error?.message ?? api.runtime.lastError?.message ?? null });
    });
    port.postMessage(request);
  });
}

async function post(path, body) {
  await fetch(server + path, { method: "POST", body: JSON.stringify(body) });
}

async function run() {
  for (;;) {
    const step = await (await fetch(server + "/next")).json();
    if (step.done) return;
    const result = step.via === "connect" ? await connectAndSend(step.request) : await sendOnce(step.request);
    await post("/report", { name: step.name, ...result });
  }
}

run().catch((error) => post("/report", { name: "runner", error: String(error?.stack ?? error) }));
