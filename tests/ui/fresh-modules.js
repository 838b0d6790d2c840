// Module hooks for load.js: a page module imported as one load's copy (`?page-load=N`) imports
// that load's copy of the modules it names, so that no two loads share module state; page
// modules are ES modules whatever the package around them says.
const UI = new URL('../../ui/', import.meta.url).href;

export async function resolve(specifier, context, next) {
  const resolved = await next(specifier, context);
  const parent = context.parentURL && context.parentURL.startsWith(UI) ? new URL(context.parentURL) : null;
  const load = parent && parent.searchParams.get('page-load');
  if (!load || !resolved.url.startsWith(UI)) return resolved;
  const url = new URL(resolved.url);
  url.searchParams.set('page-load', load);
  return { ...resolved, url: url.href };
}

export async function load(url, context, next) {
  if (url.startsWith(UI)) return next(url, { ...context, format: 'module' });
  return next(url, context);
}
