// The URL opener's link script: a primary-button click on a link to an http, https, mailto
// or tel address that opens elsewhere (target "_blank", or Control or Shift held) goes to
// "plugin:opener|open_url". Clicks already handled, other buttons, and Command or Option
// clicks are left alone.
(() => {
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event
      .composedPath()
      .find((element) => element instanceof Node && element.nodeName.toUpperCase() === "A");
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let scheme;
    try {
      scheme = new URL(link.href).protocol;
    } catch {
      return;
    }
    if (!schemes.includes(scheme)) return;
    event.preventDefault();
    window.__TAVRIN__.invoke("plugin:opener|open_url", { url: link.href });
  });
})();
