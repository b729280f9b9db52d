/* Helpers of the exported chat pages. Everything works from disk: no network, no libraries. */
function hasClass(element, name) {
  return (" " + element.className + " ").indexOf(" " + name + " ") >= 0;
}

function addClass(element, name) {
  if (element && !hasClass(element, name)) {
    element.className = element.className ? element.className + " " + name : name;
  }
}

function removeClass(element, name) {
  if (!element) return;
  element.className = (" " + element.className + " ").replace(" " + name + " ", " ").trim();
}

function closestMatch(element, selector) {
  while (element && element.nodeType === 1) {
    if (element.matches(selector)) return element;
    element = element.parentNode;
  }
  return null;
}

/* Loads the images of `selector` (from data-src when they have one) and, when one cannot be
   loaded (an avatar address while offline, a missing file), shows its data-fallback image
   instead. With options.loadClassName the image's container of that selector carries
   "is-loading" until the image is there and "is-error" when it failed. */
function addError(selector, options) {
  options = options || {};
  var images = document.querySelectorAll(selector);
  for (var i = 0; i < images.length; i++) {
    (function (image) {
      var box = options.loadClassName ? closestMatch(image, options.loadClassName) : null;
      var fallback = image.getAttribute("data-fallback");
      addClass(box, "is-loading");
      image.addEventListener("load", function () {
        removeClass(box, "is-loading");
      });
      image.addEventListener("error", function () {
        removeClass(box, "is-loading");
        addClass(box, "is-error");
        if (fallback && image.getAttribute("src") !== fallback) {
          image.setAttribute("src", fallback);
        }
      });
      var source = image.getAttribute("data-src");
      if (source) {
        // Addresses of avatars fail slowly without a network; loaded lazily, they never hold up
        // the page.
        image.loading = "lazy";
        image.setAttribute("src", source);
      } else if (image.complete && image.naturalWidth === 0 && fallback) {
        image.setAttribute("src", fallback);
      }
    })(images[i]);
  }
}
