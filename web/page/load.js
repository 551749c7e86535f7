// The program compiled from the page's first moment, as its bytes come (the
// page's preload link asked for them first of all), beside the rest of the
// page: main.mjs, once its modules are there, only instantiates the compiled
// module (varletoCompiled, a promise of it). On a first visit the share of
// the bytes that has come is shown while they come; from the service
// worker's store they are there at once, and the browser keeps the compiled
// code for the next visit.
'use strict';
window.varletoCompiled = (function compile() {
  const made = fetch('varleto.wasm', { credentials: 'same-origin' }).then(function (res) {
    if (!res.ok) throw new Error('varleto.wasm: the server answered ' + res.status + ' ' + res.statusText);
    // A compressed answer's length is not that of the bytes read.
    const total = res.headers.get('Content-Encoding') ? 0 : Number(res.headers.get('Content-Length')) || 0;
    const stored = navigator.serviceWorker && navigator.serviceWorker.controller;
    if (stored || !res.body || !total || !window.TransformStream) return WebAssembly.compileStreaming(res);
    let got = 0;
    const counted = res.body.pipeThrough(new TransformStream({
      transform: function (chunk, out) {
        got += chunk.length;
        const share = document.getElementById('loading-share');
        if (share) share.textContent = ' ' + Math.min(100, Math.floor((got * 100) / total)) + ' %';
        out.enqueue(chunk);
      },
    }));
    return WebAssembly.compileStreaming(new Response(counted, { headers: { 'Content-Type': 'application/wasm' } }));
  });
  // Its failure is the page's to tell (main.mjs), not an unhandled one.
  made.catch(function () {});
  return made;
})();
