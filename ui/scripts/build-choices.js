// What differs from one build of the page to another, in one module its readers import: the
// vendor's addresses (cmake's defaults). A part that a build may leave out would be chosen here
// too, imported or stood in for, rather than looked for on window.
export const BUILD = Object.freeze({
  vendorUrl: 'https://tobrel.app',
  downloadUrl: 'https://tobrel.app/download',
});
