// The module as one function, so that the page can give its own text to the
// workers it makes from a blob: address (app.js), which load no file.
function kelboModuleScript() {
