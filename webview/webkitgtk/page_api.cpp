// The page API: the script that publishes window.__KAVRO_SHELL__ in every top-level page
// before the page's own scripts. The invoke key lives only in this script's closure.
//
//   __KAVRO_SHELL__.core.invoke(command, args) -> Promise
//       resolves with the command's JSON value; rejects with the failure text itself (a
//       string, not an Error). An ArrayBuffer or typed array as args is sent as raw bytes.
//   __KAVRO_SHELL__.event.listen(event, handler) -> Promise<unlisten function>
//       handler receives {event, id, payload}.
//   __KAVRO_SHELL__.event.unlisten(event, id) -> Promise
#include "internal.h"
#include "page_extension/document_names.h"
#include "webview/script_json.h"

namespace webview {
namespace {

// @KEY@, @HANDLER@, @EVENT@ and @DOCUMENT@ are replaced with JSON string literals,
// @DOCUMENT_LENGTH@ with a number.
constexpr const char* TEMPLATE = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KAVRO_SHELL__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@HANDLER@];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  // The run's key, and this document's own token from the page extension: the host judges
  // each call by the address of the document that holds the token. Without a token (no
  // extension) every call is refused.
  var doc = window[@DOCUMENT@];
  delete window[@DOCUMENT@];
  if (typeof doc !== 'string' || doc.length !== @DOCUMENT_LENGTH@) doc = new Array(@DOCUMENT_LENGTH@ + 1).join('-');
  var invokeKey = @KEY@, key = invokeKey + doc;
  var stringify = JSON.stringify, parse = JSON.parse;
  var toBase64 = window.btoa.bind(window), fromCharCode = String.fromCharCode;
  var hasOwn = Function.prototype.call.bind(Object.prototype.hasOwnProperty);
  var freeze = Object.freeze, define = Object.defineProperty;
  var isView = ArrayBuffer.isView, ArrayBufferC = ArrayBuffer, Uint8ArrayC = Uint8Array;
  var MapC = Map, PromiseC = Promise;

  // Strings reach the host as UTF-8: half of a surrogate pair (a text cut inside an
  // emoji) becomes U+FFFD instead of being lost.
  var toWellFormed = String.prototype.toWellFormed;
  function wellFormed(name, value) {
    return typeof value === 'string' && toWellFormed ? toWellFormed.call(value) : value;
  }

  // A plain object of strings, booleans, finite numbers and nulls is its own JSON copy:
  // large pieces of text then skip a round trip through JSON text. Anything else, null
  // when it is not such an object.
  var getPrototypeOf = Object.getPrototypeOf, ObjectProto = Object.prototype, keys = Object.keys;
  var isFiniteNumber = Number.isFinite;
  function flatCopy(args) {
    if (args === null || typeof args !== 'object' || getPrototypeOf(args) !== ObjectProto ||
        typeof args.toJSON === 'function') return null;
    var out = {}, names = keys(args), size = 0;
    for (var i = 0; i < names.length; i++) {
      var value = args[names[i]], type = typeof value;
      if (type === 'string') value = wellFormed('', value);
      else if (!(type === 'boolean' || value === null || (type === 'number' && isFiniteNumber(value)))) return null;
      define(out, names[i], {value: value, enumerable: true, writable: true, configurable: true});
      size += names[i].length + (type === 'string' ? value.length : 8);
    }
    return {value: out, size: size};
  }

  // Small calls travel as one string, the cheapest form WebKit carries:
  // KEY TOKEN "a" LENGTH-OF-COMMAND ":" COMMAND ARGS-JSON. Large arguments go as values,
  // which the host reads without parsing text.
  var SMALL_CALL = 8192;
  function smallCall(command, argsText) {
    return key + 'a' + utf8Length(command) + ':' + command + argsText;
  }
  // The host counts the command's length in UTF-8 bytes; `text` is well formed.
  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xD800 && c < 0xDC00) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }

  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return toBase64(text);
  }

  // Settles with the command's JSON value, or rejects with its failure text (a string).
  function invoke(command, args) {
    var message;
    try {
      command = wellFormed('', String(command));
      // Object literals only: a setter planted on Object.prototype never sees the key.
      if (args instanceof ArrayBufferC)
        message = {key: invokeKey, doc: doc, cmd: command, bytes: base64(new Uint8ArrayC(args))};
      else if (isView(args))
        message = {key: invokeKey, doc: doc, cmd: command, bytes: base64(new Uint8ArrayC(args.buffer, args.byteOffset, args.byteLength))};
      else {
        // A copy with exactly JSON's values (toJSON applied, undefined and functions
        // dropped), which the host reads without parsing text.
        if (args === undefined) args = {};
        var flat = flatCopy(args);
        if (flat && flat.size < SMALL_CALL) {
          message = smallCall(command, stringify(flat.value));
        } else if (flat) {
          message = {key: invokeKey, doc: doc, cmd: command, args: flat.value};
        } else {
          var text = stringify(args, wellFormed);
          if (text === undefined) text = '{}';
          message = text.length < SMALL_CALL ? smallCall(command, text)
                                             : {key: invokeKey, doc: doc, cmd: command, args: parse(text)};
        }
      }
    } catch (e) {
      return PromiseC.reject(String(e));
    }
    return post(message).then(function (text) {
      var reply = parse(text);
      if (hasOwn(reply, 'err')) throw reply.err;
      return reply.ok;
    });
  }

  var listeners = new MapC();  // event name -> Map(id -> handler)
  var nextId = 1;

  function unlisten(event, id) {
    var forEvent = listeners.get(String(event));
    if (forEvent) forEvent.delete(id);
    return invoke('plugin:event|unlisten', {event: String(event), eventId: id});
  }

  // Settles with a function that stops listening.
  function listen(event, handler) {
    event = String(event);
    if (typeof handler !== 'function') return PromiseC.reject('listen: the handler is not a function');
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new MapC());
    listeners.get(event).set(id, handler);
    return invoke('plugin:event|listen', {event: event, handler: id}).then(function () {
      return function () { return unlisten(event, id); };
    }, function (e) {
      listeners.get(event).delete(id);
      throw e;
    });
  }

  function dispatch(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.forEach(function (handler, id) {
      try {
        handler({event: event, id: id, payload: payload});
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  }

  define(window, @EVENT@, {value: dispatch});
  define(window, '__KAVRO_SHELL__', {
    value: freeze({core: freeze({invoke: invoke}), event: freeze({listen: listen, unlisten: unlisten})}),
    enumerable: true
  });
})();
)JS";

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string page_api_script(const std::string& invoke_key) {
  std::string script = TEMPLATE;
  replace_all(script, "@KEY@", script_json(invoke_key));
  replace_all(script, "@HANDLER@", script_json(std::string(MESSAGE_HANDLER)));
  replace_all(script, "@EVENT@", script_json(std::string(EVENT_ENTRY)));
  replace_all(script, "@DOCUMENT@", script_json(std::string(DOCUMENT_TOKEN_PROPERTY)));
  replace_all(script, "@DOCUMENT_LENGTH@", std::to_string(DOCUMENT_TOKEN_LENGTH));
  return script;
}

}  // namespace webview
