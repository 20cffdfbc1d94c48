// Reply envelope of the REST interface: every reply is one JSON object whose
// boolean `success` tells the outcome; failures carry `error`, `message` and a
// machine-readable `error_code`.

export function ok(res, payload = {}) {
  return res.status(200).json({ ...payload, success: true });
}

export function fail(res, status, error, code = undefined, extra = {}) {
  const body = { success: false, error, message: error, ...extra };
  if (code) body.error_code = code;
  return res.status(status).json(body);
}

// Readable codes for the statuses this service answers with.
export const CODES = {
  400: 'bad_request',
  401: 'unauthorized',
  403: 'forbidden',
  404: 'not_found',
  409: 'conflict',
  413: 'payload_too_large',
  415: 'unsupported_media_type',
  500: 'internal_error',
};

// A refusal raised inside an action; the error handler answers it as an
// envelope with its status, text and code.
export class ServiceError extends Error {
  constructor(status, message, code = CODES[status]) {
    super(message);
    this.status = status;
    this.errorCode = code;
    this.expose = true;
  }
}

export const refuse = (status, message, code) => {
  throw new ServiceError(status, message, code);
};
