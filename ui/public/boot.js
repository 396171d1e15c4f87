// Runs before the document's body is read, so that the boot screen the document carries shows at
// once in the page's language (French unless "en" is stored), and never in a console window.
(function () {
  var root = document.documentElement;
  try {
    if (window.localStorage.getItem('vorn.lang') === 'en') root.lang = 'en';
  } catch (e) {
    // unavailable storage: French
  }
  if (new URLSearchParams(window.location.search).get('console')) root.setAttribute('data-console', '');
})();
