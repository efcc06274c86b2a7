// The shell plugin's link script: a click on a link with target "_blank" to an http, https,
// mailto or tel address goes to "plugin:shell|open" instead of the page. It listens on the
// page body, so it runs before the opener's window listener.
(() => {
  const schemes = ["http://", "https://", "mailto:", "tel:"];
  function attach() {
    document.body.addEventListener("click", (event) => {
      let element = event.target;
      while (element != null) {
        if (element.matches && element.matches("a")) {
          const address = element.href;
          if (address !== "" && schemes.some((s) => address.startsWith(s)) && element.target === "_blank") {
            window.__TAVRIN__.invoke("plugin:shell|open", { path: address });
            event.preventDefault();
          }
          break;
        }
        element = element.parentElement;
      }
    });
  }
  if (document.body) attach();
  else document.addEventListener("DOMContentLoaded", attach);
})();
