import { Component, provideZonelessChangeDetection, signal } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { provideZvIcons } from '../../ui/zv-ui';
import { PanelButton } from './panel-button';

@Component({
  imports: [PanelButton],
  template: `
    <kelvane-panel-button
      id="named"
      icon="pause_outline"
      iconColor="var(--primary-500)"
      bgColor="var(--primary-50)"
      bgColorHover="var(--primary-100)"
      tooltip="Pause"
      [tooltipPosition]="['left']"
      [disabled]="disabled()"
      (clicked)="clicks = clicks + 1"
    />
    <kelvane-panel-button id="templated" [icon]="custom" bgColor="#fef2f2" />
    <ng-template #custom><span class="custom-icon">!</span></ng-template>
  `,
})
class Host {
  readonly disabled = signal(false);
  clicks = 0;
}

describe('kelvane-panel-button', () => {
  let fixture: ComponentFixture<Host>;
  const button = (id: string) => fixture.nativeElement.querySelector(`#${id} button`) as HTMLButtonElement;
  const fire = (target: Element, type: string) => {
    target.dispatchEvent(new MouseEvent(type, { bubbles: type === 'click' }));
    fixture.detectChanges();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    TestBed.configureTestingModule({
      providers: [provideZonelessChangeDetection(), provideZvIcons({ pause_outline: '<svg viewBox="0 0 24 24"></svg>' })],
    });
    fixture = TestBed.createComponent(Host);
    fixture.detectChanges();
  });
  afterEach(() => {
    fixture.destroy();
    vi.useRealTimers();
  });

  it('shows the named icon at 16 px in its colour and emits on a click', () => {
    const icon = button('named').querySelector('zv-icon') as HTMLElement;
    expect(icon.getAttribute('data-icon')).toBe('pause_outline');
    expect(icon.style.width).toBe('16px');
    expect(icon.style.height).toBe('16px');
    expect(icon.style.color).toBe('var(--primary-500)');
    fire(button('named'), 'click');
    fire(button('named'), 'click');
    expect(fixture.componentInstance.clicks).toBe(2);
  });

  it('takes the hover colour while the pointer is over it, and only while enabled', () => {
    const named = button('named');
    expect(named.style.backgroundColor).toBe('var(--primary-50)');
    fire(named, 'mouseenter');
    expect(named.style.backgroundColor).toBe('var(--primary-100)');
    fire(named, 'mouseleave');
    expect(named.style.backgroundColor).toBe('var(--primary-50)');

    fixture.componentInstance.disabled.set(true);
    fixture.detectChanges();
    fire(named, 'mouseenter');
    expect(named.style.backgroundColor).toBe('var(--primary-50)');
  });

  it('disabled, it carries the attribute and emits nothing', () => {
    fixture.componentInstance.disabled.set(true);
    fixture.detectChanges();
    expect(button('named').disabled).toBe(true);
    fire(button('named'), 'click');
    expect(fixture.componentInstance.clicks).toBe(0);
  });

  it('renders a template in place of a named icon', () => {
    const templated = button('templated');
    expect(templated.querySelector('.custom-icon')?.textContent).toBe('!');
    expect(templated.querySelector('zv-icon')).toBeNull();
  });

  it('opens its tooltip to the left when the pointer rests on it', () => {
    fire(fixture.nativeElement.querySelector('#named .kelvane-panel-button'), 'mouseenter');
    vi.advanceTimersByTime(10);
    fixture.detectChanges();
    const bubble = document.querySelector('.zv-tooltip__bubble');
    expect(bubble?.textContent?.trim()).toBe('Pause');
  });
});
