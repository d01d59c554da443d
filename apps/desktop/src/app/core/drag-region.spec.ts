import { Component, provideZonelessChangeDetection } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { DragRegion } from './drag-region';

@Component({
  imports: [DragRegion],
  template: `
    <div id="bar" data-quorvel-drag-region>
      <span id="part" data-quorvel-drag-region (click)="clicks = clicks + 1">part</span>
      <button id="button" (click)="clicks = clicks + 1">button</button>
    </div>
  `,
})
class Host {
  clicks = 0;
}

describe('window-drag regions', () => {
  let core: FakeBridge;
  let fixture: ComponentFixture<Host>;
  const element = (id: string) => fixture.nativeElement.querySelector(`#${id}`) as HTMLElement;
  const pointer = (target: EventTarget, type: string, x: number, y: number, buttons = 1) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons }));
  const drags = () => core.callsOf('plugin:window|start_dragging').length;

  beforeEach(() => {
    core = installFakeBridge('qv_recording_panel');
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(Host);
    fixture.detectChanges();
  });
  afterEach(() => {
    fixture.destroy();
    removeFakeBridge();
  });

  it('a press on a marked element that moves starts one window move', () => {
    pointer(element('part'), 'pointerdown', 10, 10);
    pointer(document, 'pointermove', 11, 11);
    expect(drags()).toBe(0);
    pointer(document, 'pointermove', 20, 12);
    pointer(document, 'pointermove', 40, 12);
    expect(core.callsOf('plugin:window|start_dragging')).toEqual([{ cmd: 'plugin:window|start_dragging', args: {} }]);
  });

  it('a press on an unmarked child (a button) never moves the window', () => {
    pointer(element('button'), 'pointerdown', 10, 10);
    pointer(document, 'pointermove', 60, 60);
    expect(drags()).toBe(0);
  });

  it('a plain click on a marked element stays a click', () => {
    pointer(element('part'), 'pointerdown', 10, 10);
    pointer(document, 'pointerup', 10, 10, 0);
    element('part').click();
    pointer(document, 'pointermove', 60, 60, 0);
    expect(drags()).toBe(0);
    expect(fixture.componentInstance.clicks).toBe(1);
  });
});
