// Release records of the stand-in backend: GET /api/version/latest.
//
//   POST /__control/release   {record: value}   the JSON value the route answers
//                             with 200 (any JSON, so malformed records can be
//                             scripted); {record: null} goes back to 404.
// Bodies that are not JSON at all are scripted with /__control/faults.
'use strict';

let record = null;

function install({ routes, control, sendJson, sendText, parseJson }) {
  routes['GET /api/version/latest'] = (req, res) => {
    if (record === null) return sendText(res, 404, 'no release published');
    sendJson(res, 200, record);
  };
  control['POST /__control/release'] = (req, res, body) => {
    const v = parseJson(body);
    if (!v || !('record' in v)) return sendText(res, 400, 'expected {record: ...}');
    record = v.record;
    sendJson(res, 200, { status: 'ok' });
  };
}

module.exports = { install };
