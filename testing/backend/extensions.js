// Exchanges of the stand-in that live in modules of their own. Each module may
// export: install(ctx) to add exact routes or control endpoints, match(method,
// path) for pattern routes, stream(req, res) for requests it answers before the
// body is buffered, upgrade(req, socket, head) for WebSocket endpoints, and
// reset() for /__control/reset.
'use strict';

const modules = [require('./session.js'), require('./forward.js'), require('./credits.js')];

function load(ctx) {
  for (const m of modules) if (m.install) m.install(ctx);
  const reset = ctx.control['POST /__control/reset'];
  ctx.control['POST /__control/reset'] = (req, res, body) => {
    for (const m of modules) if (m.reset) m.reset();
    reset(req, res, body);
  };
}

function match(method, path) {
  for (const m of modules) {
    const h = m.match && m.match(method, path);
    if (h) return h;
  }
  return null;
}

function streams(req, res) {
  return modules.some((m) => m.stream && m.stream(req, res));
}

// True when one of the modules took the upgrade.
function upgrade(req, socket, head) {
  return modules.some((m) => m.upgrade && m.upgrade(req, socket, head));
}

module.exports = { load, match, streams, upgrade };
