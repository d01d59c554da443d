import { Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { ZvTooltip } from './tooltip';

@Component({
  imports: [ZvTooltip],
  template: `<span id="help" [zvTooltip]="text()" [zvTooltipDisable]="disabled()" [alwaysOpen]="always()">?</span>`,
})
class Host {
  readonly text = signal('Select a Folder where Quorvel will be saved.');
  readonly disabled = signal(false);
  readonly always = signal(false);
}

describe('zvTooltip', () => {
  let fixture: ComponentFixture<Host>;
  const bubble = () => document.querySelector('.zv-tooltip__bubble');
  const help = () => fixture.nativeElement.querySelector('#help') as HTMLElement;
  const pointer = (type: 'mouseenter' | 'mouseleave') => {
    help().dispatchEvent(new MouseEvent(type));
    fixture.detectChanges();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(Host);
    fixture.detectChanges();
  });
  afterEach(() => {
    fixture.destroy();
    vi.useRealTimers();
  });

  it('opens after the pointer rested on the element and closes when it leaves', () => {
    pointer('mouseenter');
    expect(bubble()).toBeNull();
    vi.advanceTimersByTime(10);
    fixture.detectChanges();
    expect(bubble()!.textContent!.trim()).toBe('Select a Folder where Quorvel will be saved.');
    pointer('mouseleave');
    expect(bubble()).toBeNull();
  });

  it('counts repeated entries once and closes when the page is hidden', () => {
    pointer('mouseenter');
    vi.advanceTimersByTime(5);
    pointer('mouseenter');
    vi.advanceTimersByTime(10);
    fixture.detectChanges();
    expect(document.querySelectorAll('.zv-tooltip__bubble')).toHaveLength(1);

    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(bubble()).toBeNull();
  });

  it('stays closed while disabled and opens at once when always open', () => {
    fixture.componentInstance.disabled.set(true);
    fixture.detectChanges();
    pointer('mouseenter');
    vi.advanceTimersByTime(20);
    fixture.detectChanges();
    expect(bubble()).toBeNull();

    fixture.componentInstance.disabled.set(false);
    fixture.componentInstance.always.set(true);
    fixture.detectChanges();
    expect(bubble()).not.toBeNull();
    pointer('mouseleave');
    expect(bubble()).not.toBeNull();
  });
});
