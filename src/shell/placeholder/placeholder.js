// Stand-in page until the real page is built: calls InitializeApp, shows the answer and the events,
// and puts the outcome in the document title (the native shell mirrors it into the window title).
const token = new URLSearchParams(location.search).get('token') || '';
const native = window.webkit?.messageHandlers?.glyphwick;

function unwrap(answer) {
  if ('error' in answer) throw new Error(answer.error);
  return answer.result;
}

function call(method, args = []) {
  const body = JSON.stringify({ method, args });
  if (native) return native.postMessage(body).then((text) => unwrap(JSON.parse(text)));
  return fetch('/api/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Glyphwick-Token': token },
    body,
  }).then((r) => r.json()).then(unwrap);
}

const events = document.getElementById('events');
function onEvent(name, payload) {
  events.textContent += `${name} ${JSON.stringify(payload)}\n`;
}
window.__glyphwickEvent = onEvent;
if (!native) {
  const source = new EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  for (const name of ['env:progress', 'env:status', 'app:ready', 'app:error', 'scripts:loaded', 'script:saved',
    'run:started', 'run:ready', 'run:finished', 'run:stopped', 'run:failed', 'shell:files-dropped']) {
    source.addEventListener(name, (e) => onEvent(name, JSON.parse(e.data)));
  }
}

document.getElementById('drag').addEventListener('mousedown', () => call('WindowStartDrag').catch(() => {}));

const status = document.getElementById('status');
call('InitializeApp').then((snapshot) => {
  const ws = snapshot.workspace;
  status.textContent = `${ws.currentWorkspace} · ${ws.currentFile}`;
  document.getElementById('result').textContent = JSON.stringify(snapshot, null, 2);
  document.title = `Glyphwick · ${ws.currentWorkspace} · ${ws.currentFile}`;
}, (err) => {
  status.textContent = err.message;
  status.className = 'error';
  document.title = `Glyphwick · 启动失败: ${err.message}`;
});
