import { DOCUMENT } from '@angular/common';
import { DestroyRef, Directive, ElementRef, inject } from '@angular/core';

import { invoke } from './bridge';

/** The attribute that marks an element as a handle for moving a frameless window. */
export const DRAG_REGION_ATTRIBUTE = 'data-quorvel-drag-region';

/** A press must travel this far (px) before it becomes a window move. */
const DRAG_THRESHOLD_PX = 3;

/**
 * Moves the window when the user drags a marked element. Only a press on a
 * marked element itself counts (not on an unmarked child such as a button),
 * so a region lists each of its parts. The move starts once the pointer has
 * travelled a few pixels: the window manager takes the pointer from then on,
 * and a plain click on a marked element still reaches the page.
 */
@Directive({
  selector: '[data-quorvel-drag-region]',
  host: { '(pointerdown)': 'pressed($event)' },
})
export class DragRegion {
  private readonly host: HTMLElement = inject(ElementRef).nativeElement;
  private readonly document = inject(DOCUMENT);
  private press: { x: number; y: number } | null = null;

  private readonly moved = (event: PointerEvent) => {
    if (!this.press) return;
    if ((event.buttons & 1) === 0) return this.release();
    const distance = Math.hypot(event.clientX - this.press.x, event.clientY - this.press.y);
    if (distance < DRAG_THRESHOLD_PX) return;
    this.release();
    invoke('plugin:window|start_dragging', {}).catch((error: unknown) => console.error('Window move refused', error));
  };
  private readonly release = () => {
    this.press = null;
    this.document.removeEventListener('pointermove', this.moved);
    this.document.removeEventListener('pointerup', this.release);
  };

  constructor() {
    inject(DestroyRef).onDestroy(this.release);
  }

  protected pressed(event: PointerEvent): void {
    if (event.button !== 0) return;
    // Nested regions all hear the press; the one it landed on handles it.
    if (event.target !== this.host) return;
    this.release();
    this.press = { x: event.clientX, y: event.clientY };
    this.document.addEventListener('pointermove', this.moved);
    this.document.addEventListener('pointerup', this.release);
  }
}
