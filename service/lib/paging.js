// Paged lists: `page` and `per_page` from the query, and the `pagination`
// object of the reply.
export const MAX_PER_PAGE = 100;

function positiveInt(value, fallback, max) {
  if (value === undefined || value === '') return fallback;
  if (typeof value !== 'string' || !/^[0-9]{1,6}$/.test(value)) return null;
  const n = Number(value);
  if (n < 1) return null;
  return max ? Math.min(n, max) : n;
}

// { page, perPage } or { error } for a query that is not a page request.
export function pageRequest(query, defaultPerPage = 20) {
  const page = positiveInt(query.page, 1);
  const perPage = positiveInt(query.per_page, defaultPerPage, MAX_PER_PAGE);
  if (page === null) return { error: 'page must be a positive integer' };
  if (perPage === null) return { error: 'per_page must be a positive integer' };
  return { page, perPage };
}

export function paginate(items, { page, perPage }) {
  const total = items.length;
  const pages = Math.max(1, Math.ceil(total / perPage));
  const start = (page - 1) * perPage;
  return { data: items.slice(start, start + perPage), pagination: { page, per_page: perPage, total, pages } };
}
