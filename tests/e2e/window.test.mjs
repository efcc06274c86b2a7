// Real-window tests: the program under Xvfb, driven by WebKitWebDriver through its own
// automation session, with a temporary HOME and a fake system opener first on PATH.
//
// Environment: TAVRIN_BINARY (the program), TAVRIN_SCREENSHOT (where to save a picture of
// the window; one picture per step visited goes beside it, NAME-STEP.png). The test starts
// its own X server and driver and stops both at the end.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Builder, By, Key, until } from "selenium-webdriver";

const binary = process.env.TAVRIN_BINARY;
const screenshot = process.env.TAVRIN_SCREENSHOT;
const children = [];
let driver;
let root;
let openerLog;
let display;
let webdriverPid;

function startXvfb() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    children.push(xvfb);
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Takes a picture of the window once its images are decoded and painted, and saves it when
// `file` is given. A screenshot that does not come back in time fails the test.
async function saveScreenshot(file) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all([...document.images].map((image) => image.decode().catch(() => undefined)))
      .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
  const picture = await Promise.race([
    driver.takeScreenshot(),
    pause(10000).then(() => {
      throw new Error("the screenshot did not complete within 10 s");
    }),
  ]);
  if (file) fs.writeFileSync(file, Buffer.from(picture, "base64"));
}

function stepScreenshot(step) {
  return screenshot && screenshot.replace(/(\.png)?$/, `-${step}.png`);
}

function button(text) {
  return driver.findElement(By.xpath(`//button[normalize-space()='${text}']`));
}

// A click at the place of the one that changed the step is ignored for a moment; a click
// there meant for the new step waits that out.
async function clickOnNewStep(text) {
  await pause(500);
  await button(text).click();
}

// The middle of a button, in the window's coordinates.
async function centre(text) {
  const { x, y, width, height } = await button(text).getRect();
  return { x: Math.round(x + width / 2), y: Math.round(y + height / 2) };
}

// The test's HOME has no Claude Desktop, and the program looks for it outside HOME. The next
// check_claude_desktop of the page is answered in the page: the program's own answer, with
// Claude Desktop installed.
function answerClaudeInstalledOnce() {
  return driver.executeScript(`
    const channel = window.webkit.messageHandlers.tavrin;
    const post = channel.postMessage;
    channel.postMessage = function (text) {
      const call = JSON.parse(text);
      if (call.cmd !== "check_claude_desktop") return post.call(channel, text);
      channel.postMessage = post;
      window.__TAVRIN__.invoke(call.cmd, call.args).then(
        (status) => window.__TAVRIN__._settle(call.id, true, JSON.stringify({ ...status, installed: true })),
        (error) => window.__TAVRIN__._settle(call.id, false, JSON.stringify(error)));
    };`);
}

function pageText(selector) {
  return driver.executeScript("return document.querySelector(arguments[0])?.textContent ?? null", selector);
}

// A process's state letter, parent, executable and environment; null once it is gone.
function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const [status, parent] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return {
      status,
      parent: Number(parent),
      exe: fs.readlinkSync(`/proc/${pid}/exe`),
      env: fs.readFileSync(`/proc/${pid}/environ`, "utf8").split("\0"),
    };
  } catch {
    return null;
  }
}

// The id of the first process whose state passes `test`.
function findProcess(test) {
  const pid = fs
    .readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .find((entry) => {
      const found = processState(entry);
      return found !== null && test(found);
    });
  return pid === undefined ? undefined : Number(pid);
}

// A process that ended stays a zombie until it is reaped.
function running(pid) {
  const found = processState(pid);
  return found !== null && found.status !== "Z";
}

function opened() {
  return fs.existsSync(openerLog) ? fs.readFileSync(openerLog, "utf8").split("\n").filter(Boolean) : [];
}

function waitForOpened(target) {
  return waitFor(() => opened().includes(target), `the opener to get ${target}`);
}

// Runs invoke() in the page and answers {ok, value} or {ok: false, error}.
function invoke(command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__TAVRIN__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
    command,
    args,
  );
}

function fetchAsset(key) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0]).then(async (r) => {
       const bytes = new Uint8Array(await r.arrayBuffer());
       let sum = 0;
       for (const b of bytes) sum = (sum * 31 + b) >>> 0;
       done({ status: r.status, length: bytes.length, sum });
     }, (error) => done({ status: -1, error: String(error) }));`,
    key,
  );
}

// Adds a link to the page and answers its element.
async function addLink(id, href, target) {
  await driver.executeScript(
    `const a = document.createElement("a");
     a.id = arguments[0]; a.href = arguments[1]; a.textContent = arguments[0];
     if (arguments[2]) a.target = arguments[2];
     a.style = "position:fixed;left:20px;top:" + (200 + document.querySelectorAll("a.probe").length * 40) +
       "px;z-index:99999;font-size:24px;background:#fff;color:#000";
     a.className = "probe";
     document.body.appendChild(a);`,
    id,
    href,
    target ?? "",
  );
  return driver.findElement(By.id(id));
}

// Starts a WebKitWebDriver whose programs get `home` as HOME, `bin` first on PATH and the
// variables of `env`, and a session of `program` in it, with the extra `capabilities`, that
// has shown its heading; answers the session and the driver.
async function startSession(home, bin, program = binary, { env = {}, capabilities = {} } = {}) {
  const port = await freePort();
  const webdriver = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: "ignore",
    env: {
      ...process.env,
      DISPLAY: display,
      HOME: home,
      PATH: `${bin}:${process.env.PATH}`,
      TAVRIN_AUTOMATION: "1",
      ...env,
    },
  });
  children.push(webdriver);
  await waitFor(
    () => fetch(`http://127.0.0.1:${port}/status`).then((r) => r.ok, () => false),
    "WebKitWebDriver",
  );
  const session = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "quorvel-tavrin",
      "webkitgtk:browserOptions": { binary: program, args: [] },
      ...capabilities,
    })
    .build();
  await session.wait(until.elementLocated(By.css("h1")), 20000);
  return { session, webdriver };
}

before(async () => {
  assert.ok(binary, "TAVRIN_BINARY must name the program");
  root = fs.mkdtempSync(path.join(os.tmpdir(), "tavrin-e2e-"));
  const home = path.join(root, "home");
  const bin = path.join(root, "bin");
  fs.mkdirSync(home);
  fs.mkdirSync(bin);
  openerLog = path.join(root, "opened.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${openerLog}"\n`, { mode: 0o755 });

  display = await startXvfb();
  const started = await startSession(home, bin);
  driver = started.session;
  webdriverPid = started.webdriver.pid;
});

after(async () => {
  if (driver) await driver.quit().catch(() => undefined);
  for (const child of children.reverse()) child.kill();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

describe("window", () => {
  test("shows the page with its title, logo and heading, saved as a screenshot", async () => {
    assert.equal(await driver.getTitle(), "Quorvel Tavrin");
    assert.equal(await driver.getCurrentUrl(), "tavrin://localhost/index.html");
    const heading = await driver.findElement(By.css("h1"));
    assert.equal(await heading.getText(), "Quorvel Tavrin");
    const logo = await driver.findElement(By.css('img[src="/logo.png"]'));
    await waitFor(() => logo.getAttribute("naturalWidth").then((w) => Number(w) > 0), "the logo to load");
    await saveScreenshot(screenshot);
  });

  test("takes a screenshot at every step it visits", async () => {
    await saveScreenshot(stepScreenshot("welcome"));
    await button("Get Started").click();
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
    // No Claude Desktop in the test's HOME: the step holds, with its error banner.
    await clickOnNewStep("Continue");
    const blocked = "Claude Desktop must be installed before continuing.";
    await waitFor(async () => (await pageText(".status-banner__message")) === blocked, "the banner");
    assert.equal(await pageText(".badge"), "Not found");
    await saveScreenshot(stepScreenshot("claude-desktop"));
    await button("Back").click();
    await waitFor(async () => (await pageText(".shell__subtitle")) === null, "the Welcome step");
    await saveScreenshot();
  });

  test("a double-click on Get Started opens only the next step, with the focus on its heading", async () => {
    // The test before went back to the Welcome step; its buttons take clicks after a moment.
    await pause(500);
    await driver.actions().doubleClick(await button("Get Started")).perform();
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
    // A second click that reached the step's Continue would show its banner by now.
    await pause(500);
    assert.equal(await pageText(".status-banner__message"), null);
    assert.equal(await driver.executeScript("return document.activeElement.textContent"), "Claude Desktop");
    await button("Back").click();
    await waitFor(async () => (await pageText(".shell__subtitle")) === null, "the Welcome step");
  });

  test("is 720 x 820 once the setup hook has run", async () => {
    const size = await invoke("plugin:window|inner_size");
    assert.deepEqual(size, { ok: true, value: { width: 720, height: 820 } });
    const inner = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
    assert.deepEqual(inner, [720, 820]);
    assert.deepEqual(await invoke("plugin:window|title"), { ok: true, value: "Quorvel Tavrin" });
  });

  test("two clicks at two places 300 ms apart are both taken", async () => {
    await button("Get Started").click();
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
    await pause(500);
    const back = await centre("Back");
    const next = await centre("Continue");
    // Back opens the Welcome step, whose Get Started stands where Continue did.
    await driver.actions().move(back).press().release().pause(300).move(next).press().release().perform();
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1 again");
    // Had Back been dropped, Continue would have shown the step's banner.
    await pause(300);
    assert.equal(await pageText(".status-banner__message"), null);
    await button("Back").click();
    await waitFor(async () => (await pageText(".shell__subtitle")) === null, "the Welcome step");
  });

  test("two quick Spaces open the step before once, at its top", async () => {
    // 520 pixels high, the Welcome step scrolls.
    await driver.manage().window().setRect({ width: 720, height: 520 });
    try {
      await clickOnNewStep("Get Started");
      await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
      await pause(500);
      await driver.executeScript("arguments[0].focus()", await button("Back"));
      await driver.actions().keyDown(Key.SPACE).keyUp(Key.SPACE).keyDown(Key.SPACE).keyUp(Key.SPACE).perform();
      await waitFor(async () => (await pageText(".shell__subtitle")) === null, "the Welcome step");
      await pause(300);
      const main = await driver.executeScript(
        "const main = document.querySelector('.shell__main'); return [main.scrollTop, main.scrollHeight - main.clientHeight]",
      );
      assert.ok(main[1] > 0, "the Welcome step scrolls");
      assert.equal(main[0], 0);
      assert.equal(await driver.executeScript("return document.activeElement.tagName"), "H2");
    } finally {
      await driver.manage().window().setRect({ width: 720, height: 820 });
    }
  });

  test("Enter on Continue, Tab, and Space about 250 ms later tick the companion Tab reached", async (t) => {
    await clickOnNewStep("Get Started");
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
    await answerClaudeInstalledOnce();
    await clickOnNewStep("Check Again");
    await waitFor(async () => (await pageText(".badge")) === "Found", "Claude Desktop found");
    // When each key came, in the page's time; the step changes with the Enter. A Space that
    // came 400 ms or more after it would no longer test the moment the step settles.
    await driver.executeScript(`
      const keys = (window.__probeKeys = []);
      window.__probeKeyListener = (e) => keys.push([e.key, performance.now()]);
      addEventListener("keydown", window.__probeKeyListener, true);`);
    await pause(500);
    await driver.executeScript("arguments[0].focus()", await button("Continue"));
    await driver
      .actions()
      .keyDown(Key.ENTER)
      .keyUp(Key.ENTER)
      .keyDown(Key.TAB)
      .keyUp(Key.TAB)
      .pause(200)
      .keyDown(Key.SPACE)
      .keyUp(Key.SPACE)
      .perform();
    const ticked = () =>
      driver.executeScript("return document.querySelector('input[aria-label=\"NotebookLM\"]')?.checked ?? null");
    await waitFor(async () => (await ticked()) !== null, "step 2");
    const keys = new Map(
      await driver.executeScript(
        'removeEventListener("keydown", window.__probeKeyListener, true); return window.__probeKeys',
      ),
    );
    t.diagnostic(`Space ${Math.round(keys.get(" ") - keys.get("Enter"))} ms after the step change`);
    assert.equal(await pageText(".shell__subtitle"), "Step 2 · Choose companion MCPs");
    assert.equal(await driver.executeScript("return document.activeElement.getAttribute('aria-label')"), "NotebookLM");
    await waitFor(ticked, "the NotebookLM card to be ticked");
    await clickOnNewStep("Back");
    await waitFor(async () => (await pageText(".shell__subtitle")) === "Step 1 · Install Claude Desktop", "step 1");
    await clickOnNewStep("Back");
    await waitFor(async () => (await pageText(".shell__subtitle")) === null, "the Welcome step");
  });

  test("answers the granted read-only queries", async () => {
    const cases = [
      ["plugin:app|name", {}, "Quorvel Tavrin"],
      ["plugin:app|version", {}, "0.1.3"],
      ["plugin:app|identifier", {}, "ai.quorvelhq.tavrin"],
      ["plugin:window|is_resizable", {}, true],
      ["plugin:window|is_decorated", {}, true],
      ["plugin:window|is_maximizable", {}, true],
      ["plugin:window|is_fullscreen", {}, false],
      ["plugin:window|scale_factor", {}, 1],
      ["plugin:window|get_all_windows", {}, ["main"]],
      ["plugin:webview|get_all_webviews", {}, [{ windowLabel: "main", label: "main" }]],
      ["plugin:webview|webview_size", {}, { width: 720, height: 820 }],
      ["plugin:path|join", { paths: ["/a", "b", "../c"] }, "/a/c"],
    ];
    for (const [command, args, expected] of cases) {
      assert.deepEqual(await invoke(command, args), { ok: true, value: expected }, command);
    }
    const monitors = await invoke("plugin:window|available_monitors");
    assert.equal(monitors.ok, true);
    assert.deepEqual(monitors.value[0].size, { width: 1280, height: 1024 });
  });

  test("serves assets by exact path only", async () => {
    const page = await fetchAsset("/index.html");
    assert.equal(page.status, 200);
    assert.ok(page.length > 0);
    for (const miss of ["/INDEX.HTML", "/index.html?x=1", "/missing.js"]) {
      assert.equal((await fetchAsset(miss)).status, 404, miss);
    }
    const logo = await fetchAsset("/logo.png");
    const quorvel = await fetchAsset("/companion-logos/quorvel.png");
    assert.equal(logo.status, 200);
    assert.ok(logo.length > 0);
    assert.deepEqual(quorvel, logo);
  });

  test("refuses shell commands the capability does not grant", async () => {
    const refused = await invoke("plugin:window|set_size", { value: { Logical: { width: 10, height: 10 } } });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /^plugin:window\|set_size not allowed/);
    const spawnRefused = await invoke("plugin:shell|execute", { program: "sh", args: [] });
    assert.equal(spawnRefused.ok, false);
    const menu = await invoke("plugin:menu|new", {});
    assert.deepEqual(menu, { ok: false, error: "plugin:menu|new is not provided by this window shell" });
  });

  test("passes the program's own commands and rejects unknown ones", async () => {
    assert.deepEqual(await invoke("detect_platform"), { ok: true, value: "macos" });
    assert.deepEqual(await invoke("x"), { ok: false, error: "Command x not found" });
  });

  test("opener and shell open check their addresses", async () => {
    assert.deepEqual(await invoke("plugin:opener|open_url", { url: "https://example.test/opened" }), {
      ok: true,
      value: null,
    });
    await waitForOpened("https://example.test/opened");
    const file = await invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.equal(file.ok, false);
    const short = await invoke("plugin:shell|open", { path: "https://a" });
    assert.equal(short.ok, false);
    assert.deepEqual(await invoke("plugin:shell|open", { path: "https://ab" }), { ok: true, value: null });
    await waitForOpened("https://ab");
    assert.ok(!opened().includes("file:///etc/passwd"));
    assert.ok(!opened().includes("https://a"));
  });

  test("events reach listeners until they unlisten", async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const seen = [];
        const stop = await window.__TAVRIN__.listen("probe-event", (e) => seen.push(e.payload));
        await window.__TAVRIN__.emit("probe-event", { n: 1 });
        await new Promise((r) => setTimeout(r, 0));
        await stop();
        await window.__TAVRIN__.emit("probe-event", { n: 2 });
        await window.__TAVRIN__.invoke("detect_platform");
        done(seen);
      })().catch((e) => done(String(e)));`);
    assert.deepEqual(result, [{ n: 1 }]);
  });

  test("link clicks: target _blank goes to the system, plain clicks to neither script", async () => {
    const before = await driver.getCurrentUrl();
    const plain = await addLink("plain", "https://example.test/plain");
    await plain.click();
    const blank = await addLink("blank", "https://example.test/blank", "_blank");
    await blank.click();
    await waitForOpened("https://example.test/blank");
    assert.ok(!opened().includes("https://example.test/plain"));
    assert.equal(await driver.getCurrentUrl(), before);

    const control = await addLink("control", "https://example.test/control");
    await driver.actions().keyDown(Key.CONTROL).click(control).keyUp(Key.CONTROL).perform();
    await waitForOpened("https://example.test/control");
    assert.equal(await driver.getCurrentUrl(), before);
  });

  test("a _blank link whose click the page keeps to itself still opens in the system, checked", async () => {
    const before = await driver.getCurrentUrl();
    for (const [id, href] of [
      ["kept-file", "file:///etc/hostname"],
      ["kept", "https://example.test/kept"],
    ]) {
      const link = await addLink(id, href, "_blank");
      await driver.executeScript("arguments[0].addEventListener('click', (e) => e.stopPropagation())", link);
      await link.click();
    }
    await waitForOpened("https://example.test/kept");
    assert.ok(!opened().includes("file:///etc/hostname"));
    assert.equal(await driver.getCurrentUrl(), before);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });
});

describe("the page cannot leave or close the window", () => {
  // Marks the current document; the mark is gone once another document replaces it.
  const mark = () => driver.executeScript("window.__probeMark = 'kept'");
  const marked = () => driver.executeScript("return window.__probeMark ?? null");

  test("the top frame stays on the page; about:blank loads only in a subframe", async () => {
    await mark();
    for (const attempt of [
      'location.href = "about:blank"',
      'location.replace("about:blank")',
      'window.open("about:blank", "_self")',
      'Object.assign(document.createElement("a"), { href: "about:blank" }).click()',
    ]) {
      await driver.executeScript(attempt);
      await pause(300);
      assert.equal(await driver.getCurrentUrl(), "tavrin://localhost/index.html", attempt);
      assert.equal(await marked(), "kept", attempt);
    }
    const frame = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.onload = () => done(frame.contentWindow.location.href);
      frame.src = "about:blank";
      document.body.appendChild(frame);`);
    assert.equal(frame, "about:blank");
    assert.deepEqual(await invoke("detect_platform"), { ok: true, value: "macos" });
  });

  test("window.close() from a page script leaves the window open", async () => {
    await mark();
    await driver.executeScript("window.close()");
    await pause(500);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal(await marked(), "kept");
    assert.deepEqual(await invoke("plugin:window|is_visible"), { ok: true, value: true });
  });

  // Last of the window's tests: the automation session closes the window, and the program ends.
  test("the automation session may close its window", async () => {
    // The program is the driver's child.
    const real = fs.realpathSync(binary);
    const program = findProcess((found) => found.parent === webdriverPid && found.exe === real);
    assert.ok(program, "the program runs under the driver");
    await driver.close();
    await waitFor(() => !running(program), "the program to end");
  });
});

describe("the first step does not wait for the network", () => {
  // HTTPS goes through a proxy that takes every connection and never answers, as a firewall
  // that drops packets or a stalled proxy does: the web fonts never arrive. The engine's
  // network process takes the proxy from the environment through GIO's proxy resolver
  // (glib-networking with libproxy), unless a GNOME session makes it read GSettings. The
  // driver's own connection to the program goes through the same resolver, so loopback is
  // left out.
  test("a proxy that never answers: the Welcome step shows at once with the fallback fonts", async () => {
    const requests = [];
    const sockets = new Set();
    const proxy = net.createServer((socket) => {
      sockets.add(socket);
      socket.on("error", () => undefined);
      socket.once("data", (chunk) => requests.push(String(chunk).split("\r\n")[0]));
    });
    await new Promise((resolve) => proxy.listen(0, "127.0.0.1", resolve));
    const address = `http://127.0.0.1:${proxy.address().port}`;
    const run = fs.mkdtempSync(path.join(root, "stalled-proxy-"));
    const home = path.join(run, "home");
    const bin = path.join(run, "bin");
    fs.mkdirSync(home);
    fs.mkdirSync(bin);
    const env = {
      https_proxy: address,
      HTTPS_PROXY: address,
      http_proxy: address,
      no_proxy: "127.0.0.1,localhost",
      NO_PROXY: "127.0.0.1,localhost",
      XDG_CURRENT_DESKTOP: "",
    };
    let started;
    try {
      // The document's load event waits for every request it made, the stalled one too;
      // the driver's default strategy would hold each command until then.
      started = await startSession(home, bin, binary, { env, capabilities: { pageLoadStrategy: "none" } });
      const { session } = started;
      const welcome = "Connect Claude to your TTRPG stack";
      await session.wait(until.elementLocated(By.xpath(`//h2[normalize-space()='${welcome}']`)), 10000);
      // The heading is in the document either way; what the stalled style sheet held back was
      // the first paint.
      await waitFor(
        () => session.executeScript("return performance.getEntriesByName('first-contentful-paint').length > 0"),
        "the first paint",
        10000,
      );
      await waitFor(() => requests.includes("CONNECT fonts.googleapis.com:443 HTTP/1.1"), "the proxy to be asked");
      const fonts = await session.executeScript(`
        const link = [...document.querySelectorAll("link[rel=stylesheet]")].find((l) =>
          l.href.startsWith("https://fonts.googleapis.com/"));
        return link === undefined ? "missing" : link.sheet === null ? "pending" : "loaded";`);
      assert.equal(fonts, "pending");
    } finally {
      if (started) {
        await Promise.race([started.session.quit().catch(() => undefined), pause(5000)]);
        started.webdriver.kill();
      }
      for (const socket of sockets) socket.destroy();
      proxy.close();
    }
  });
});

describe("start-up failures", () => {
  // Runs the program to its end and answers its exit status and standard error.
  function runProgram(env) {
    const result = spawnSync(binary, [], { env, encoding: "utf8", timeout: 60000 });
    return { status: result.status, stderr: result.stderr };
  }

  test("a shell that cannot be built stops with its error and exit code 101", () => {
    const home = fs.mkdtempSync(path.join(root, "home-"));
    const { DISPLAY, WAYLAND_DISPLAY, ...rest } = process.env;
    const result = runProgram({ ...rest, HOME: home });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /^error while running Quorvel Tavrin: /m);
  });

  test("a failing setup hook stops the program with its error and exit code 101", () => {
    const home = fs.mkdtempSync(path.join(root, "home-"));
    const support = path.join(home, "Library", "Application Support");
    fs.mkdirSync(path.join(support, "ai.quorvelhq.companion", "bin"), { recursive: true });
    // A file where the app data folder must go: the legacy migration cannot create it.
    fs.writeFileSync(path.join(support, "ai.quorvelhq.tavrin"), "");
    const result = runProgram({ ...process.env, HOME: home, DISPLAY: display });
    assert.equal(result.status, 101);
    assert.match(result.stderr, /^Failed to setup app: /m);
  });
});

describe("a stop signal ends the program whatever a command waits for", () => {
  // Each run has its own driver and HOME, with a fake nlm first on PATH whose login check
  // answers "not signed in"; its login writes the ids that must end with the program to
  // $OURS and those of processes that are not the program's to end to $THEIRS, and waits.
  // The program runs under a launcher that gives it the case's environment and records how
  // it ended.
  const nlmLogin = (body) => `#!/bin/sh\n[ "$2" = --check ] && exit 1\n${body}`;
  const record = (file, ids) => `echo ${ids} > "$${file}.new"\nmv "$${file}.new" "$${file}"\n`;
  const cases = [
    // A browser sign-in that never comes, waited for with a grandchild.
    ...["SIGTERM", "SIGINT"].map((name) => ({
      title: `${name} during the NotebookLM login`,
      signals: [name],
      nlm: nlmLogin(`sleep 600 &\n${record("OURS", '"$$ $!"')}wait\n`),
    })),
    // A process in a session of its own (a browser, a daemon) keeps nlm's output open after
    // nlm has ended, so the login's read of that output does not come back. nlm goes on once
    // that process has left its group, which the stop's signal then cannot reach.
    {
      title: "SIGTERM while a process of a session of its own holds nlm's output",
      signals: ["SIGTERM"],
      nlm: nlmLogin(
        `setsid sleep 600 &\nuntil [ "$(cut -d' ' -f6 /proc/$!/stat)" = $! ]; do sleep 0.01; done\n` +
          `${record("THEIRS", "$!")}${record("OURS", "$$")}wait\n`,
      ),
    },
    // The release lookup's request goes to a proxy that takes the connection and never
    // answers; it would hold the main thread until the request's own time limit.
    {
      title: "SIGTERM while the Foundry server's release lookup waits for a proxy that never answers",
      signals: ["SIGTERM"],
      command: "install_foundry_mcp",
      proxy: true,
    },
    // nlm takes SIGTERM and goes on, so the stop keeps waiting for it; a second signal then
    // ends the program at once, with 128 plus its own number.
    {
      title: "a second signal ends the program while the stop still waits for a child",
      signals: ["SIGTERM", "SIGINT"],
      nlm: nlmLogin(
        `trap 'echo > "$TOOK_TERM"' TERM\n${record("OURS", "$$")}while :; do sleep 1; done\n`,
      ),
    },
  ];
  for (const { title, signals, nlm: nlmScript, command = "run_notebooklm_login", proxy } of cases) {
    test(title, async () => {
      const run = fs.mkdtempSync(path.join(root, "stop-"));
      const home = path.join(run, "home");
      const bin = path.join(run, "bin");
      fs.mkdirSync(home);
      fs.mkdirSync(bin);
      const ours = path.join(run, "ours");
      const theirs = path.join(run, "theirs");
      const tookTerm = path.join(run, "took-term");
      if (nlmScript) fs.writeFileSync(path.join(bin, "nlm"), nlmScript, { mode: 0o755 });
      const env = { OURS: ours, THEIRS: theirs, TOOK_TERM: tookTerm };
      const held = [];
      let proxyServer;
      if (proxy) {
        // The window's own requests (the page's web fonts) are turned away at once.
        proxyServer = net.createServer((socket) => {
          socket.on("error", () => undefined);
          socket.once("data", (request) => {
            if (/^CONNECT api\.github\.com:443 /.test(String(request))) held.push(socket);
            else socket.end("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
          });
        });
        await new Promise((resolve) => proxyServer.listen(0, "127.0.0.1", resolve));
        const url = `http://127.0.0.1:${proxyServer.address().port}`;
        Object.assign(env, { https_proxy: url, HTTPS_PROXY: url });
      }
      const ended = path.join(run, "ended.json");
      const launcher = path.join(run, "launcher");
      // Its record is renamed into place, so that it is never read half written.
      fs.writeFileSync(
        launcher,
        `#!${process.execPath}\n` +
          `const { status, signal } = require("node:child_process").spawnSync(${JSON.stringify(binary)}, ` +
          `process.argv.slice(2), { stdio: "inherit", env: { ...process.env, ...${JSON.stringify(env)} } });\n` +
          `require("node:fs").writeFileSync(${JSON.stringify(`${ended}.new`)}, JSON.stringify({ status, signal }));\n` +
          `require("node:fs").renameSync(${JSON.stringify(`${ended}.new`)}, ${JSON.stringify(ended)});\n`,
        { mode: 0o755 },
      );
      const ids = (file) =>
        fs.existsSync(file) ? fs.readFileSync(file, "utf8").trim().split(" ").map(Number) : [];
      const { session, webdriver } = await startSession(home, bin, launcher);
      let program;
      try {
        const real = fs.realpathSync(binary);
        // The program itself, not its child watcher: a fork of it whose id may be the lower.
        program = findProcess(
          (found) =>
            found.exe === real && found.env.includes(`HOME=${home}`) && processState(found.parent)?.exe !== real,
        );
        assert.ok(program, "the program runs");
        // Not awaited: the script's answer goes back through the main thread, which the command
        // may hold before it is sent, and then comes only once the program has ended.
        session
          .executeScript(`window.__TAVRIN__.invoke(${JSON.stringify(command)}).catch(() => undefined)`)
          .catch(() => undefined);
        if (proxy) {
          await waitFor(() => held.length > 0, "the request to reach the proxy");
        } else {
          await waitFor(() => fs.existsSync(ours), "nlm to run");
          assert.ok([...ids(ours), ...ids(theirs)].every(running), "nlm and what it started run");
        }

        process.kill(program, signals[0]);
        if (signals.length > 1) {
          await waitFor(() => fs.existsSync(tookTerm), "the stop to reach nlm");
          process.kill(program, signals[1]);
        }
        await waitFor(() => !running(program) && !ids(ours).some(running), "the program and nlm to end", 15000);
        await waitFor(() => fs.existsSync(ended), "the launcher to see the end");
        assert.deepEqual(JSON.parse(fs.readFileSync(ended, "utf8")), {
          status: 128 + os.constants.signals[signals.at(-1)],
          signal: null,
        });
      } finally {
        for (const pid of [program, ...ids(ours), ...ids(theirs)]) {
          if (pid !== undefined && running(pid)) process.kill(pid, "SIGKILL");
        }
        await Promise.race([session.quit().catch(() => undefined), pause(5000)]);
        webdriver.kill();
        for (const socket of held) socket.destroy();
        proxyServer?.close();
      }
    });
  }
});
