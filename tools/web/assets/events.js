// The events of ccdlink web, read once per browser: a shared worker holds the one stream and
// hands every message to each tab of the page, so that any number of tabs costs one of the
// browser's few connections to the program. Where shared workers are missing, each tab reads
// its own. A stream refused (too many pages open) or lost is tried again until it is had.
//
// Messages to a tab: {type: 'event', name, data, id} for each event, and {type: 'status',
// state: 'open' | 'refused' | 'token' | 'lost', text, retry} whenever the stream changes.
'use strict';
(function (scope) {
  // Reads the stream with fetch, so that a refusal's status and reason can be seen (an
  // EventSource gives up for good on a refusal, without saying why).
  function readEvents(post) {
    let retryMs = 2000;
    let timer = null;
    const again = (ms) => { clearTimeout(timer); timer = setTimeout(open, ms); };
    const parse = (block) => {
      let name = 'message'; let id = null; const data = [];
      for (const line of block.split('\n')) {
        if (line === '' || line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.startsWith(' ')) value = value.slice(1);
        if (field === 'event') name = value;
        else if (field === 'data') data.push(value);
        else if (field === 'id') id = Number(value);
        else if (field === 'retry' && /^\d+$/.test(value)) retryMs = Number(value);
      }
      if (data.length) post({ type: 'event', name, data: data.join('\n'), id });
    };
    async function open() {
      let res;
      try {
        res = await fetch('/api/events', { cache: 'no-store', credentials: 'same-origin' });
      } catch (err) {
        post({ type: 'status', state: 'lost', text: 'ccdlink web does not answer', retry: retryMs / 1000 });
        return again(retryMs);
      }
      if (!res.ok) {
        let text = 'ccdlink web refused the events (' + res.status + ')';
        try { text = (await res.json()).error || text; } catch (err) { /* not JSON: the status says it */ }
        const retry = Number(res.headers.get('Retry-After')) || retryMs / 1000;
        const state = res.status === 503 ? 'refused' : res.status === 401 || res.status === 429 ? 'token' : 'lost';
        post({ type: 'status', state, text, retry });
        return again(retry * 1000);
      }
      post({ type: 'status', state: 'open' });
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        }
      } catch (err) { /* the connection broke: told below */ }
      post({ type: 'status', state: 'lost', text: 'the connection to ccdlink web is lost', retry: retryMs / 1000 });
      again(retryMs);
    }
    open();
  }

  if (typeof SharedWorkerGlobalScope !== 'undefined' && scope instanceof SharedWorkerGlobalScope) {
    // The worker: one stream, every tab's port told everything; a tab that opens later is told
    // the stream's present state at once.
    const ports = new Set();
    let status = null;
    let reading = false;
    scope.onconnect = (e) => {
      const port = e.ports[0];
      ports.add(port);
      port.onmessage = (m) => { if (m.data === 'close') ports.delete(port); };
      port.start();
      if (status) port.postMessage(status);
      if (!reading) {
        reading = true;
        readEvents((message) => {
          if (message.type === 'status') status = message;
          for (const p of ports) p.postMessage(message);
        });
      }
    };
    return;
  }

  // In a tab: the shared stream, or one of its own.
  scope.ccdlinkEvents = function connect(onMessage) {
    if (typeof SharedWorker !== 'undefined') {
      try {
        const worker = new SharedWorker('/assets/events.js', { name: 'ccdlink-events' });
        worker.port.onmessage = (e) => onMessage(e.data);
        worker.port.start();
        // The worker forgets a tab that goes, so that it posts to open tabs only.
        scope.addEventListener('pagehide', () => worker.port.postMessage('close'));
        return 'shared';
      } catch (err) { /* not allowed here: a stream of the tab's own */ }
    }
    readEvents(onMessage);
    return 'own';
  };
})(self);
