/*
 * Builds the text of one self-running script that sends link clicks and the page's alert and
 * confirm calls to native commands. The three hooks share one helper that looks up the bridge at
 * the moment of a call, so they can be installed before the bridge exists. A fixed flag on the
 * window object makes a second run in the same page return before it adds another click listener.
 */
#include "webview/plugin_scripts.h"

namespace lv::webview {

std::string plugin_page_scripts() {
  // With no bridge the helper rejects its promise: a link click or an alert then ends in a console
  // warning, while confirm passes the rejection on to its caller.
  return R"JS((function () {
  if (window.__lumivane_plugin_scripts) return;
  Object.defineProperty(window, '__lumivane_plugin_scripts', { value: true });
  // The page's bridge is installed by the page's own script, after this one.
  var call = function (command, args) {
    var bridge = window.lumivane;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(new Error('the page has no bridge'));
    return bridge.invoke(command, args);
  };
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  var text = function (v) { return typeof v === 'string' ? v : v && typeof v.baseVal === 'string' ? v.baseVal : ''; };
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = e.composedPath();
    var link = null;
    for (var i = 0; i < path.length && !link; i++) {
      var n = path[i];
      if (n && n.nodeType === 1 && String(n.nodeName).toUpperCase() === 'A') link = n;
    }
    if (!link) return;
    var href = text(link.href);
    if (!href || (text(link.target) !== '_blank' && !e.ctrlKey && !e.shiftKey)) return;
    var url;
    try { url = new URL(href, document.baseURI); } catch (x) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    call('plugin:opener|open_url', { url: url.href }).catch(function (err) { console.warn('[opener] ' + err); });
  });
  window.alert = function (message) {
    call('plugin:dialog|message', { message: arguments.length ? String(message) : '' })
      .catch(function (err) { console.warn('[dialog] ' + err); });
  };
  window.confirm = function (message) {
    return call('plugin:dialog|message', { message: arguments.length ? String(message) : '', buttons: 'OkCancel' })
      .then(function (pressed) { return pressed === 'Ok'; });
  };
})();)JS";
}

}  // namespace lv::webview
