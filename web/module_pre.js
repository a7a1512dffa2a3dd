// Inside the module's factory: the WebAssembly is in the file itself
// (SINGLE_FILE), and with no fetch in scope the loader decodes it in place.
// With one, it first fetches its own data: address, which the page's policy
// (connect-src 'none') refuses with an error in the console.
var fetch;
