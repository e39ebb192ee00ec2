// The reader's preloaded pictures in the page's registry of decoded pictures, shared with the viewer, so
// that a page decoded ahead shows at once in either.
import { decodedPictures, decodePicture } from '../media/pictureRegistry';
import type { DecodedPictureRegistry } from './preload';

export const comicPictures: DecodedPictureRegistry = {
  register(url, element) {
    decodedPictures.register(url, element, false);
    decodePicture(element).then(
      () => {
        // Released or pointed elsewhere meanwhile: nothing to mark.
        if (decodedPictures.has(url) && element.getAttribute('src') === url) decodedPictures.register(url, element, true);
      },
      () => undefined,
    );
  },
  withdraw(url, element) {
    decodedPictures.unregister(url, element);
  },
};
