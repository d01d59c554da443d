import { Injectable } from '@angular/core';

import { Zarn } from './zarns.service';

/**
 * The guide on the web service that the capture this window drives goes to,
 * while it holds one: set by a start, or by taking over a capture under way
 * or one that did not end; dropped when that capture is stopped or cancelled.
 * The recording panel never holds one, so it uploads nothing. One per
 * `RecorderService`, as are the other parts of it.
 */
@Injectable()
export class CaptureGuide {
  current?: Zarn;
}
